// The project-file requests: listings, reads (whole, binary, in chunks),
// writes, uploads, the tree actions and watches. Every path is resolved
// inside the project's folder (daemon/projects/paths.hpp).

#include <fmt/format.h>

#include "daemon/server/exchange.hpp"
#include "daemon/projects/file_ops.hpp"
#include "daemon/projects/paths.hpp"
#include "daemon/projects/projects.hpp"
#include "wire/messages/a_project_files.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/messages/core.hpp"
#include "wire/requests/projects.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
namespace fs = std::filesystem;

Result<Place> resolve(Exchange& x, const Uuid& project, const std::string& path, LastLink last = LastLink::follow) {
    VESK_TRY(auto p, find_project(x.context(), project));
    return confine_place(p.working_dir, path, last);
}

std::string shown(const std::string& path) {
    std::string out = path;
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out == "." || out == "/" ? std::string() : out;
}

// A listing cut at `max_listing_entries`, told beside it: the listing has
// no word for "cut short", and no notice code is nearer than the one for
// output held back.
m::ClientNotice cut_listing_notice(const std::string& dir) {
    return {wire::ClientNotice{
        .level = wire::ClientNoticeLevel::Warning,
        .code = wire::ClientNoticeCode::OutputBackpressure,
        .message = fmt::format("the listing of {} shows only {} of its entries",
                               dir.empty() ? std::string("/") : dir, files::max_listing_entries),
        .detail = "the folder holds more; the rest is not shown",
        .session_id = std::nullopt}};
}

void list(Exchange& x, const rq::ListProjectFiles& r) {
    auto path = r.path.value_or("");
    auto failed = [&](const Error& e) { x.reply(m::ProjectFileError{r.project_id, path, e.message()}); };
    auto dir = resolve(x, r.project_id, path);
    if (!dir) return failed(dir.error());
    auto listing = files::list(*dir, shown(path));
    if (!listing) return failed(listing.error());
    if (listing->truncated) x.reply(cut_listing_notice(shown(path)));
    x.reply(m::ProjectFileList{r.project_id, shown(path), std::move(listing->entries)});
}

void read_text(Exchange& x, const rq::ReadProjectFile& r) {
    auto failed = [&](const Error& e) { x.reply(m::ProjectFileError{r.project_id, r.path, e.message()}); };
    auto file = resolve(x, r.project_id, r.path);
    if (!file) return failed(file.error());
    auto data = files::read_whole(*file);
    if (!data) return failed(data.error());
    if (!files::is_utf8(*data)) return failed(Error(fmt::format("{} is not a text file", r.path)));
    if (auto ok = files::check_text_reply_size(*data, r.path); !ok) return failed(ok.error());
    auto digest = files::sha256_hex(*data);
    x.reply(m::ProjectFileContent{r.project_id, r.path, std::move(*data), std::move(digest)});
}

void read_binary(Exchange& x, const rq::ReadProjectFileBinary& r) {
    auto failed = [&](const Error& e) { x.reply(m::ProjectFileError{r.project_id, r.path, e.message()}); };
    auto file = resolve(x, r.project_id, r.path);
    if (!file) return failed(file.error());
    auto data = files::read_whole(*file);
    if (!data) return failed(data.error());
    auto digest = files::sha256_hex(*data);
    x.reply(m::ProjectFileBinary{r.project_id, r.path, files::as_bytes(*data), files::mime_type(file->path), std::move(digest)});
}

void read_chunk(Exchange& x, const rq::ReadProjectFileChunk& r) {
    auto failed = [&](const Error& e) { x.reply(m::ProjectFileChunkError{r.request_id, e.message()}); };
    auto file = resolve(x, r.project_id, r.path);
    if (!file) return failed(file.error());
    auto chunk = files::read_chunk(*file, r.offset, r.len);
    if (!chunk) return failed(chunk.error());
    x.reply(m::ProjectFileChunk{.request_id = r.request_id,
                                .data = files::as_bytes(chunk->data),
                                .offset = chunk->offset,
                                .total_size = chunk->total_size,
                                .eof = chunk->eof});
}

void write(Exchange& x, const rq::WriteProjectFile& r) {
    auto failed = [&](const Error& e) { x.reply(m::ProjectFileError{r.project_id, r.path, e.message()}); };
    if (r.content.size() > files::max_upload_bytes) {
        return failed(Error(fmt::format("the content is larger than {} bytes", files::max_upload_bytes)));
    }
    auto file = resolve(x, r.project_id, r.path);
    if (!file) return failed(file.error());
    auto saved = files::save(*file, r.content, r.base_sha256);
    if (!saved) return failed(saved.error());
    if (!saved->written) return x.reply(m::ProjectFileWriteConflict{r.project_id, r.path, std::move(saved->sha256)});
    x.reply(m::ProjectFileSaved{r.project_id, r.path, std::move(saved->sha256)});
}

// The tree actions answer project_fs_action_result with the path they made
// or removed, or project_fs_action_error.
template <class Action>
void act(Exchange& x, const Uuid& project, const std::string& request_id, const std::string& path, Action&& action) {
    if (auto ok = action(); !ok) return x.reply(m::ProjectFsActionError{project, request_id, ok.error().message()});
    x.reply(m::ProjectFsActionResult{project, request_id, path});
}

void create_file(Exchange& x, const rq::CreateProjectFile& r) {
    act(x, r.project_id, r.request_id, r.path, [&]() -> Status {
        VESK_TRY(auto file, resolve(x, r.project_id, r.path));
        return files::create_file(file);
    });
}

void create_directory(Exchange& x, const rq::CreateProjectDirectory& r) {
    act(x, r.project_id, r.request_id, r.path, [&]() -> Status {
        VESK_TRY(auto dir, resolve(x, r.project_id, r.path));
        return files::create_directory(dir);
    });
}

void move(Exchange& x, const rq::MoveProjectEntry& r) {
    act(x, r.project_id, r.request_id, r.to, [&]() -> Status {
        VESK_TRY(auto from, resolve(x, r.project_id, r.from, LastLink::keep));
        VESK_TRY(auto to, resolve(x, r.project_id, r.to, LastLink::keep));
        return files::move(from, to);
    });
}

void copy(Exchange& x, const rq::CopyProjectEntry& r) {
    act(x, r.project_id, r.request_id, r.to, [&]() -> Status {
        VESK_TRY(auto from, resolve(x, r.project_id, r.from, LastLink::keep));
        VESK_TRY(auto to, resolve(x, r.project_id, r.to, LastLink::keep));
        return files::copy(from, to);
    });
}

void remove(Exchange& x, const rq::DeleteProjectEntry& r) {
    act(x, r.project_id, r.request_id, r.path, [&]() -> Status {
        // Judged by where the path leads, whatever its spelling ("./.").
        VESK_TRY(auto entry, resolve(x, r.project_id, r.path, LastLink::keep));
        if (entry.name == ".") return fail("the project's own folder cannot be deleted");
        return files::remove(entry);
    });
}

void upload(Exchange& x, const rq::UploadProjectFile& r) {
    act(x, r.project_id, r.request_id, r.path, [&]() -> Status {
        if (r.data.data.size() > files::max_upload_bytes) {
            return fail(fmt::format("the file is larger than {} bytes", files::max_upload_bytes));
        }
        VESK_TRY(auto file, resolve(x, r.project_id, r.path));
        return files::write_atomic(file, files::as_text(r.data));
    });
}

void watch(Exchange& x, const rq::WatchProjectFiles& r) {
    auto project = find_project(x.context(), r.project_id);
    if (!project) return x.fail(project.error().message());
    if (auto ok = x.context().watches.watch(r.project_id, project->working_dir, x.connection_id(), x.sender()); !ok) {
        x.fail(ok.error().message());
    }
}

void unwatch(Exchange& x, const rq::UnwatchProjectFiles& r) { x.context().watches.unwatch(r.project_id, x.connection_id()); }

}  // namespace

std::vector<Route> project_file_routes() {
    return {
        on_worker<rq::ListProjectFiles, list>(),
        on_worker<rq::ReadProjectFile, read_text>(),
        on_worker<rq::ReadProjectFileBinary, read_binary>(),
        on_worker<rq::ReadProjectFileChunk, read_chunk>(),
        on_worker<rq::WriteProjectFile, write>(),
        on_worker<rq::CreateProjectFile, create_file>(),
        on_worker<rq::CreateProjectDirectory, create_directory>(),
        on_worker<rq::MoveProjectEntry, move>(),
        on_worker<rq::CopyProjectEntry, copy>(),
        on_worker<rq::DeleteProjectEntry, remove>(),
        on_worker<rq::UploadProjectFile, upload>(),
        on_worker<rq::WatchProjectFiles, watch>(),
        on<rq::UnwatchProjectFiles, unwatch>(),
    };
}

}  // namespace vesk::daemon
