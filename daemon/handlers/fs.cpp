// The node's file-system requests (`fs_*`): the same operations as on a
// project's files, on absolute paths, with the rights of the daemon's user
// (the user the client authenticated as). Whole-file reads have a size
// limit; larger files are read in chunks.

#include <system_error>

#include <fmt/format.h>

#include "daemon/server/exchange.hpp"
#include "daemon/projects/file_ops.hpp"
#include "daemon/projects/paths.hpp"
#include "daemon/sessions/session_info.hpp"
#include "wire/messages/a_fs.hpp"
#include "wire/messages/b_acks.hpp"
#include "wire/requests/files.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
namespace fs = std::filesystem;

// Files one fs_tree lists at most.
constexpr std::size_t max_tree_files = 20000;

// The node the answers name: the one asked for (which must be this one).
std::string node_text(Exchange& x) { return x.context().node_id; }

Result<fs::path> absolute(Exchange& x, const std::optional<Uuid>& node, const std::string& path) {
    if (node && node != node_uuid(x.context())) {
        return fail(fmt::format("node {} is not this node, and this daemon has no cluster yet", node->to_string()));
    }
    VESK_TRY_STATUS(check_path_text(path));
    if (path.empty() || path.front() != '/') return fail(fmt::format("the path must be absolute: {}", path));
    // "/a/b/" and "/a/b/." normalise to "/a/b/", whose parent_path() would
    // be "/a/b" itself.
    auto normal = fs::path(path).lexically_normal().native();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return fs::path(normal);
}

// The entry the path names, opened through its folder.
Result<Place> place(Exchange& x, const std::optional<Uuid>& node, const std::string& path,
                    LastLink last = LastLink::follow) {
    VESK_TRY(auto p, absolute(x, node, path));
    VESK_TRY(auto entry, place_of(p, last));
    VESK_TRY_STATUS(check_trailing_slash(entry, path));
    return entry;
}

m::FsError fs_error(Exchange& x, const std::string& path, const std::string& message) {
    return {.node_id = node_text(x), .path = path, .message = message};
}

void list(Exchange& x, const rq::FsList& r) {
    std::string path = r.path.value_or("");
    if (path.empty()) {
        const char* home = std::getenv("HOME");
        path = home && *home ? home : "/";
    }
    auto where = absolute(x, r.node_id, path);
    if (!where) return x.reply(fs_error(x, path, where.error().message()));
    auto dir = place_of(*where);
    if (!dir) return x.reply(fs_error(x, path, dir.error().message()));
    auto listing = files::list(*dir, where->string());
    if (!listing) return x.reply(fs_error(x, path, listing.error().message()));
    m::FsListResult out{.node_id = node_text(x), .path = path, .entries = std::move(listing->entries), .truncated = listing->truncated};
    if (*where != where->root_path()) out.parent = where->parent_path().string();
    x.reply(out);
}

void tree(Exchange& x, const rq::FsTree& r) {
    auto dir = absolute(x, r.node_id, r.path);
    if (!dir) return x.reply(fs_error(x, r.path, dir.error().message()));
    std::error_code ec;
    if (!fs::is_directory(*dir, ec)) return x.reply(fs_error(x, r.path, fmt::format("not a directory: {}", r.path)));
    m::FsTreeResult out{.node_id = node_text(x), .path = r.path};
    fs::recursive_directory_iterator it(*dir, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
        if (out.files.size() == max_tree_files) {
            out.truncated = true;
            break;
        }
        out.files.push_back({.path = it->path().string(), .size = it->file_size(ec)});
    }
    x.reply(out);
}

void read_text(Exchange& x, const rq::FsReadText& r) {
    auto file = place(x, r.node_id, r.path);
    if (!file) return x.reply(fs_error(x, r.path, file.error().message()));
    auto data = files::read_whole(*file);
    if (!data) return x.reply(fs_error(x, r.path, data.error().message()));
    if (!files::is_utf8(*data)) return x.reply(fs_error(x, r.path, fmt::format("{} is not a text file", r.path)));
    if (auto ok = files::check_text_reply_size(*data, r.path); !ok) return x.reply(fs_error(x, r.path, ok.error().message()));
    auto digest = files::sha256_hex(*data);
    x.reply(m::FsTextContent{node_text(x), r.path, std::move(*data), std::move(digest)});
}

void read_binary(Exchange& x, const rq::FsReadBinary& r) {
    auto file = place(x, r.node_id, r.path);
    if (!file) return x.reply(fs_error(x, r.path, file.error().message()));
    auto data = files::read_whole(*file);
    if (!data) return x.reply(fs_error(x, r.path, data.error().message()));
    auto digest = files::sha256_hex(*data);
    x.reply(m::FsBinaryContent{node_text(x), r.path, files::as_bytes(*data), files::mime_type(file->path), std::move(digest)});
}

void read_chunk(Exchange& x, const rq::FsReadChunk& r) {
    auto failed = [&](const Error& e) { x.reply(m::FsChunkError{r.request_id, node_text(x), e.message()}); };
    auto file = place(x, r.node_id, r.path);
    if (!file) return failed(file.error());
    auto chunk = files::read_chunk(*file, r.offset, r.len);
    if (!chunk) return failed(chunk.error());
    x.reply(m::FsChunk{.request_id = r.request_id,
                       .node_id = node_text(x),
                       .data = files::as_bytes(chunk->data),
                       .offset = chunk->offset,
                       .total_size = chunk->total_size,
                       .eof = chunk->eof});
}

void write_text(Exchange& x, const rq::FsWriteText& r) {
    if (r.content.size() > files::max_upload_bytes) {
        return x.reply(fs_error(x, r.path, fmt::format("the content is larger than {} bytes", files::max_upload_bytes)));
    }
    auto file = place(x, r.node_id, r.path);
    if (!file) return x.reply(fs_error(x, r.path, file.error().message()));
    auto saved = files::save(*file, r.content, r.base_sha256);
    if (!saved) return x.reply(fs_error(x, r.path, saved.error().message()));
    if (!saved->written) {
        return x.reply(m::FsWriteConflict{.node_id = node_text(x), .path = r.path, .current_sha256 = std::move(saved->sha256)});
    }
    x.reply(m::FsSaved{.node_id = node_text(x), .path = r.path, .sha256 = std::move(saved->sha256)});
}

// The file actions answer fs_action_result with the path they made or
// removed, or fs_action_error.
template <class Action>
void act(Exchange& x, const std::string& request_id, const std::string& path, Action&& action) {
    if (auto ok = action(); !ok) {
        return x.reply(m::FsActionError{.node_id = node_text(x), .request_id = request_id, .message = ok.error().message()});
    }
    x.reply(m::FsActionResult{.node_id = node_text(x), .request_id = request_id, .path = path});
}

void create_file(Exchange& x, const rq::FsCreateFile& r) {
    act(x, r.request_id, r.path, [&]() -> Status {
        VESK_TRY(auto file, place(x, r.node_id, r.path, LastLink::keep));
        return files::create_file(file);
    });
}

void create_dir(Exchange& x, const rq::FsCreateDir& r) {
    act(x, r.request_id, r.path, [&]() -> Status {
        VESK_TRY(auto dir, place(x, r.node_id, r.path, LastLink::keep));
        return files::create_directory(dir);
    });
}

void move(Exchange& x, const rq::FsMove& r) {
    act(x, r.request_id, r.to, [&]() -> Status {
        VESK_TRY(auto from, place(x, r.node_id, r.from, LastLink::keep));
        VESK_TRY(auto to, place(x, r.node_id, r.to, LastLink::keep));
        return files::move(from, to);
    });
}

void copy(Exchange& x, const rq::FsCopy& r) {
    act(x, r.request_id, r.to, [&]() -> Status {
        VESK_TRY(auto from, place(x, r.node_id, r.from, LastLink::keep));
        VESK_TRY(auto to, place(x, r.node_id, r.to, LastLink::keep));
        return files::copy(from, to);
    });
}

void remove(Exchange& x, const rq::FsDelete& r) {
    act(x, r.request_id, r.path, [&]() -> Status {
        // Judged by the resolved path, not by its spelling.
        VESK_TRY(auto entry, place(x, r.node_id, r.path, LastLink::keep));
        if (entry.name == "." || entry.path == entry.path.root_path()) return fail("the root folder cannot be deleted");
        return files::remove(entry);
    });
}

void upload(Exchange& x, const rq::FsUpload& r) {
    act(x, r.request_id, r.path, [&]() -> Status {
        if (r.data.data.size() > files::max_upload_bytes) {
            return fail(fmt::format("the file is larger than {} bytes", files::max_upload_bytes));
        }
        VESK_TRY(auto file, place(x, r.node_id, r.path));
        return files::write_atomic(file, files::as_text(r.data));
    });
}

}  // namespace

std::vector<Route> fs_routes() {
    return {
        on_worker<rq::FsList, list>(),
        on_worker<rq::FsTree, tree>(),
        on_worker<rq::FsReadText, read_text>(),
        on_worker<rq::FsReadBinary, read_binary>(),
        on_worker<rq::FsReadChunk, read_chunk>(),
        on_worker<rq::FsWriteText, write_text>(),
        on_worker<rq::FsCreateFile, create_file>(),
        on_worker<rq::FsCreateDir, create_dir>(),
        on_worker<rq::FsMove, move>(),
        on_worker<rq::FsCopy, copy>(),
        on_worker<rq::FsDelete, remove>(),
        on_worker<rq::FsUpload, upload>(),
    };
}

}  // namespace vesk::daemon
