#include "cli/lists.hpp"
#include "cli/run/file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "cli/exchange.hpp"
#include "cli/settings_files.hpp"
#include "util/env.hpp"
#include "wire/messages/a_project_files.hpp"
#include "wire/requests/projects.hpp"

namespace vesk::cli {

namespace {

namespace msg = wire::msg;
namespace req = wire::req;
namespace f = cmd::file;
using exchange::ask_any;
using exchange::body_of;
using exchange::name_of;
using exchange::print_err;
using exchange::print_out;

// Bytes asked for per chunk of a download.
constexpr std::uint32_t download_chunk_bytes = 1024 * 1024;
// A downloaded file is readable and writable by its owner, readable by others.
constexpr unsigned downloaded_file_mode = 0644;
// Kept away from the bytes of the standard input as they come.
constexpr std::size_t stdin_read_bytes = 64 * 1024;

std::string fresh_request_id() { return Uuid::random_v4().to_string(); }

Result<std::string> read_stdin_text() {
    std::string out;
    char buffer[stdin_read_bytes];
    for (;;) {
        ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(std::strerror(errno));
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    if (!is_valid_utf8(out)) return fail("stream did not contain valid UTF-8");
    return out;
}

std::string entry_line(const wire::FsEntry& entry) {
    switch (entry.kind) {
        case wire::FsEntryKind::File:
            return fmt::format("{:<6} {:>10}  {}\n", "file", entry.size, shown_name(entry.path));
        case wire::FsEntryKind::Dir: return fmt::format("{:<6} {:10}  {}/\n", "dir", "", shown_name(entry.path));
        case wire::FsEntryKind::Symlink: return fmt::format("{:<6} {:10}  {}/\n", "link", "", shown_name(entry.path));
    }
    return {};
}

// `project_file_error` as the subcommand's failure, else the awaited body.
template <class Reply>
Result<Reply> file_reply(const wire::ServerMessage& reply) {
    if (const auto* error = reply.get<msg::ProjectFileError>()) return fail("error: " + error->message);
    return body_of<Reply>(reply);
}

// The file actions answer with the path the action produced or removed.
Result<std::string> action_path(connect::DaemonConnection& connection, const wire::ClientMessage& request) {
    VESK_TRY(auto reply, ask_any(connection, request,
                                 {name_of<msg::ProjectFsActionResult>(), name_of<msg::ProjectFsActionError>()}));
    if (const auto* error = reply.get<msg::ProjectFsActionError>()) return fail("error: " + error->message);
    VESK_TRY(auto result, body_of<msg::ProjectFsActionResult>(reply));
    return result.path;
}

Status print_action(connect::DaemonConnection& connection, const wire::ClientMessage& request,
                    std::string_view prefix, std::string_view suffix = "") {
    VESK_TRY(auto path, action_path(connection, request));
    print_out(fmt::format("{}{}{}\n", prefix, path, suffix));
    return {};
}

Status run(const f::Ls& c, connect::DaemonConnection& connection) {
    req::ListProjectFiles request{.project_id = c.project_id,
                                  .path = c.path.empty() ? std::nullopt : std::optional(c.path)};
    VESK_TRY(auto reply,
             ask_any(connection, request, {name_of<msg::ProjectFileList>(), name_of<msg::ProjectFileError>()}));
    VESK_TRY(auto list, file_reply<msg::ProjectFileList>(reply));
    if (list.entries.empty()) {
        print_out(fmt::format("{}: empty\n", list.path.empty() ? "/" : shown_name(list.path)));
        return {};
    }
    std::string out;
    for (const auto& entry : list.entries) out += entry_line(entry);
    print_out(out);
    return {};
}

Status run(const f::Read& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto reply, ask_any(connection, req::ReadProjectFile{.project_id = c.project_id, .path = c.path},
                                 {name_of<msg::ProjectFileContent>(), name_of<msg::ProjectFileError>()}));
    VESK_TRY(auto content, file_reply<msg::ProjectFileContent>(reply));
    print_out(content.content);
    return {};
}

Status run(const f::Write& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto text, read_stdin_text());
    // The request never carries a base digest: a write replaces what is there.
    req::WriteProjectFile request{.project_id = c.project_id, .path = c.path, .content = std::move(text),
                                  .base_sha256 = std::nullopt};
    VESK_TRY(auto reply, ask_any(connection, request,
                                 {name_of<msg::ProjectFileSaved>(), name_of<msg::ProjectFileWriteConflict>(),
                                  name_of<msg::ProjectFileError>()}));
    if (const auto* conflict = reply.get<msg::ProjectFileWriteConflict>()) {
        return fail(fmt::format("write conflict on '{}': on-disk sha256={}; use --force to overwrite", conflict->path,
                                conflict->current_sha256));
    }
    VESK_TRY(auto saved, file_reply<msg::ProjectFileSaved>(reply));
    print_err(fmt::format("Saved: {}\n", shown_name(saved.path)));
    return {};
}

Status run(const f::Touch& c, connect::DaemonConnection& connection) {
    return print_action(connection,
                        req::CreateProjectFile{.project_id = c.project_id, .path = c.path,
                                               .request_id = fresh_request_id()},
                        "Created: ");
}

Status run(const f::Mkdir& c, connect::DaemonConnection& connection) {
    return print_action(connection,
                        req::CreateProjectDirectory{.project_id = c.project_id, .path = c.path,
                                                    .request_id = fresh_request_id()},
                        "Created: ", "/");
}

Status run(const f::Mv& c, connect::DaemonConnection& connection) {
    return print_action(connection,
                        req::MoveProjectEntry{.project_id = c.project_id, .from = c.from, .to = c.to,
                                              .request_id = fresh_request_id()},
                        "Moved to: ");
}

Status run(const f::Cp& c, connect::DaemonConnection& connection) {
    return print_action(connection,
                        req::CopyProjectEntry{.project_id = c.project_id, .from = c.from, .to = c.to,
                                              .request_id = fresh_request_id()},
                        "Copied to: ");
}

Status run(const f::Rm& c, connect::DaemonConnection& connection) {
    return print_action(connection,
                        req::DeleteProjectEntry{.project_id = c.project_id, .path = c.path,
                                                .request_id = fresh_request_id()},
                        "Deleted: ");
}

Result<wire::Bytes> read_local_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(Error(std::strerror(errno)).wrap(fmt::format("reading {}", display_path(path))));
    wire::Bytes bytes;
    bytes.data.assign(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) return fail(Error("read failed").wrap(fmt::format("reading {}", display_path(path))));
    return bytes;
}

Status run(const f::Upload& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto bytes, read_local_bytes(c.local));
    std::size_t size = bytes.data.size();
    VESK_TRY(auto path, action_path(connection, req::UploadProjectFile{.project_id = c.project_id, .path = c.path,
                                                                       .data = std::move(bytes),
                                                                       .request_id = fresh_request_id()}));
    print_out(fmt::format("Uploaded: {} ({} bytes)\n", path, size));
    return {};
}

// The download's local file: the one named; in a folder named, or in the
// current directory without a name, the last part of the project path as a
// plain file name (so nothing the daemon's side sends can steer it elsewhere).
Result<std::filesystem::path> download_target(const f::Download& c) {
    std::error_code ec;
    if (c.output && !std::filesystem::is_directory(*c.output, ec)) return *c.output;
    std::string_view name = c.path;
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (auto slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.empty() || name == "." || name == "..") {
        return fail(fmt::format("cannot name a local file after '{}'; give the output path", c.path));
    }
    std::filesystem::path file{std::string(name)};
    return c.output ? *c.output / file : file;
}

// One chunk as the request asked for it: at the offset asked, no longer than
// asked, never past the size the daemon announced first.
Status check_chunk(const msg::ProjectFileChunk& chunk, std::uint64_t offset, std::uint64_t total) {
    if (chunk.offset != offset) {
        return fail(fmt::format("download failed: chunk at offset {} where {} was asked", chunk.offset, offset));
    }
    if (chunk.data.data.size() > download_chunk_bytes) {
        return fail(fmt::format("download failed: chunk of {} bytes where at most {} were asked",
                                chunk.data.data.size(), download_chunk_bytes));
    }
    if (chunk.total_size != total) {
        return fail(fmt::format("download failed: file size changed from {} to {} bytes", total, chunk.total_size));
    }
    if (offset + chunk.data.data.size() > total) {
        return fail(fmt::format("download failed: chunk ends past the file's {} bytes", total));
    }
    return {};
}

Result<msg::ProjectFileChunk> next_chunk(connect::DaemonConnection& connection, const f::Download& c,
                                         std::uint64_t offset) {
    std::string id = fresh_request_id();
    VESK_TRY_STATUS(exchange::send(connection, req::ReadProjectFileChunk{.request_id = id, .project_id = c.project_id,
                                                                         .path = c.path, .offset = offset,
                                                                         .len = download_chunk_bytes}));
    // Chunks are paired with their request by its id; others are not ours.
    VESK_TRY(auto reply, exchange::await_any(connection,
                                             {name_of<msg::ProjectFileChunk>(), name_of<msg::ProjectFileChunkError>()},
                                             [&](const wire::ServerMessage& m) {
                                                 if (const auto* chunk = m.get<msg::ProjectFileChunk>()) {
                                                     return chunk->request_id == id;
                                                 }
                                                 const auto* error = m.get<msg::ProjectFileChunkError>();
                                                 return !error || error->request_id == id;
                                             }));
    if (const auto* error = reply.get<msg::ProjectFileChunkError>()) return fail("error: " + error->message);
    return body_of<msg::ProjectFileChunk>(reply);
}

Status run(const f::Download& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto target, download_target(c));
    auto staged = StagedFile::create(target, downloaded_file_mode);
    if (!staged) return fail(std::move(staged.error()).wrap(fmt::format("writing {}", display_path(target))));
    std::uint64_t received = 0;
    std::optional<std::uint64_t> total;
    for (;;) {
        VESK_TRY(auto chunk, next_chunk(connection, c, received));
        if (!total) total = chunk.total_size;
        VESK_TRY_STATUS(check_chunk(chunk, received, *total));
        if (chunk.data.data.empty() && !chunk.eof) return fail("download stalled: empty chunk before end of file");
        std::string_view bytes(reinterpret_cast<const char*>(chunk.data.data.data()), chunk.data.data.size());
        VESK_TRY_STATUS(with_context(staged->append(bytes), [&] { return fmt::format("writing {}", display_path(target)); }));
        received += bytes.size();
        if (chunk.eof) break;
    }
    if (received != *total) {
        return fail(fmt::format("download failed: the file ended after {} of {} bytes", received, *total));
    }
    VESK_TRY_STATUS(with_context(staged->commit(), [&] { return fmt::format("writing {}", display_path(target)); }));
    print_out(fmt::format("Downloaded: {} ({} bytes)\n", display_path(target), received));
    return {};
}

}  // namespace

Status run_file_command(const FileCommands& command, connect::DaemonConnection& connection) {
    return std::visit([&](const auto& c) { return run(c, connection); }, command);
}

}  // namespace vesk::cli
