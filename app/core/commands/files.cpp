// The project file commands: each queues one request about a project's
// files and answers null; the daemon's answer is a vesk:project-file-* or
// vesk:project-fs-action-* event (vesk:project-files-changed while watched).
// Downloads fetch a file chunk by chunk to this machine; uploads send one;
// the local saves write bytes the page holds.
#include <sys/stat.h>

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "app/core/commands.hpp"
#include "app/core/commands/ids.hpp"
#include "app/core/state.hpp"
#include "app/core/transfers.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "wire/requests/projects.hpp"

namespace vesk::app {
namespace {

namespace req = wire::req;
namespace fs = std::filesystem;

auto logger() { return log::get("vesk_app_lib::commands::files"); }

// Every argument is read before the project id is parsed: a missing or
// mistyped one is named even when the id is bad.
Task<CommandAnswer> list_project_files(AppState& state, const Args& args) {
    VESK_ARG(auto project_text, args.required<std::string>("projectId"));
    VESK_ARG(auto path, args.optional<std::string>("path"));
    VESK_CHECK(Uuid id, parse_id(project_text));
    wire::ClientMessage request = req::ListProjectFiles{id, std::move(path)};
    co_return co_await queue_request(state, std::move(request));
}

// read_project_file and read_project_file_binary.
template <class Request>
Task<CommandAnswer> read_file(AppState& state, const Args& args) {
    VESK_ARG(auto project_text, args.required<std::string>("projectId"));
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_CHECK(Uuid id, parse_id(project_text));
    wire::ClientMessage request = Request{id, std::move(path)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> write_project_file(AppState& state, const Args& args) {
    VESK_ARG(auto project_text, args.required<std::string>("projectId"));
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_ARG(auto content, args.required<std::string>("content"));
    VESK_ARG(auto base, args.optional<std::string>("baseSha256"));
    VESK_CHECK(Uuid id, parse_id(project_text));
    logger()->debug("write_project_file project_id={} path={} bytes={}", id.to_string(), path, content.size());
    wire::ClientMessage request = req::WriteProjectFile{id, std::move(path), std::move(content), std::move(base)};
    co_return co_await queue_request(state, std::move(request));
}

// create_project_file, create_project_directory, delete_project_entry.
template <class Request>
Task<CommandAnswer> path_action(AppState& state, const Args& args) {
    VESK_ARG(auto project_text, args.required<std::string>("projectId"));
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_ARG(auto request_id, args.required<std::string>("requestId"));
    VESK_CHECK(Uuid id, parse_id(project_text));
    wire::ClientMessage request = Request{id, std::move(path), std::move(request_id)};
    co_return co_await queue_request(state, std::move(request));
}

// move_project_entry and copy_project_entry.
template <class Request>
Task<CommandAnswer> two_path_action(AppState& state, const Args& args) {
    VESK_ARG(auto project_text, args.required<std::string>("projectId"));
    VESK_ARG(auto from, args.required<std::string>("from"));
    VESK_ARG(auto to, args.required<std::string>("to"));
    VESK_ARG(auto request_id, args.required<std::string>("requestId"));
    VESK_CHECK(Uuid id, parse_id(project_text));
    wire::ClientMessage request = Request{id, std::move(from), std::move(to), std::move(request_id)};
    co_return co_await queue_request(state, std::move(request));
}

// watch_project_files and unwatch_project_files.
template <class Request>
Task<CommandAnswer> project_only(AppState& state, const Args& args) {
    VESK_ARG(auto project_text, args.required<std::string>("projectId"));
    VESK_CHECK(Uuid id, parse_id(project_text));
    wire::ClientMessage request = Request{id};
    co_return co_await queue_request(state, std::move(request));
}

ChunkRequest project_chunks(Uuid project, std::string path) {
    return [project, path](std::string request_id, std::uint64_t offset, std::uint32_t len) -> wire::ClientMessage {
        return req::ReadProjectFileChunk{std::move(request_id), project, path, offset, len};
    };
}

Task<CommandAnswer> download_project_file_to_downloads(AppState& state, const Args& args) {
    VESK_ARG(auto project_text, args.required<std::string>("projectId"));
    VESK_ARG(auto src, args.required<std::string>("srcPath"));
    VESK_ARG(auto filename, args.required<std::string>("filename"));
    VESK_CHECK(Uuid id, parse_id(project_text));
    auto writer_found = state.writer();
    if (!writer_found) co_return answer_error(writer_found.error().message());
    auto writer = *writer_found;
    auto chunks = project_chunks(id, src);
    auto done = co_await download_to_downloads(state, writer, src, std::move(chunks), filename);
    if (!done) co_return answer_error(done.error());
    co_return answer_value(json::Value(*done));
}

Task<CommandAnswer> download_project_file_to_path(AppState& state, const Args& args) {
    VESK_ARG(auto project_text, args.required<std::string>("projectId"));
    VESK_ARG(auto src, args.required<std::string>("srcPath"));
    VESK_ARG(auto dest, args.required<std::string>("destPath"));
    VESK_CHECK(Uuid id, parse_id(project_text));
    auto writer_found = state.writer();
    if (!writer_found) co_return answer_error(writer_found.error().message());
    auto writer = *writer_found;
    VESK_REQUIRE(check_user_path(state, dest));
    auto chunks = project_chunks(id, src);
    auto done = co_await download_file(state, writer, src, std::move(chunks), fs::path(dest));
    if (!done) co_return answer_error(done.error());
    co_return answer_null();
}

std::expected<void, std::string> check_size(std::uint64_t size) {
    if (size > max_upload_bytes) return std::unexpected(fmt::format("file too large ({} bytes; max {})", size, max_upload_bytes));
    return {};
}

Task<CommandAnswer> upload_host_file(AppState& state, const Args& args) {
    VESK_ARG(auto project_text, args.required<std::string>("projectId"));
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_ARG(auto host_path, args.required<std::string>("hostPath"));
    VESK_ARG(auto request_id, args.required<std::string>("requestId"));
    VESK_CHECK(Uuid id, parse_id(project_text));
    VESK_REQUIRE(check_user_path(state, host_path));
    std::error_code ec;
    auto size = fs::file_size(host_path, ec);
    if (ec) co_return answer_error(fmt::format("cannot read {}: {}", host_path, ec.message()));
    VESK_REQUIRE(check_size(size));
    auto content = read_whole_file(host_path);
    if (!content) co_return answer_error(fmt::format("cannot read {}: {}", host_path, content.error().message()));
    wire::Bytes data;
    data.data.assign(content->begin(), content->end());
    content->clear();
    wire::ClientMessage request = req::UploadProjectFile{id, std::move(path), std::move(data), std::move(request_id)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> upload_project_file(AppState& state, const Args& args) {
    VESK_ARG(auto project_text, args.required<std::string>("projectId"));
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_ARG(auto base64, args.required<std::string>("dataBase64"));
    VESK_ARG(auto request_id, args.required<std::string>("requestId"));
    VESK_CHECK(Uuid id, parse_id(project_text));
    VESK_CHECK(auto data, decode_payload(base64));
    base64.clear();
    VESK_REQUIRE(check_size(data.data.size()));
    logger()->info("upload_project_file project_id={} path={} bytes={}", id.to_string(), path, data.data.size());
    wire::ClientMessage request = req::UploadProjectFile{id, std::move(path), std::move(data), std::move(request_id)};
    co_return co_await queue_request(state, std::move(request));
}

std::string_view as_text(const wire::Bytes& b) {
    return {reinterpret_cast<const char*>(b.data.data()), b.data.size()};
}

Task<CommandAnswer> save_file_to_disk(AppState& state, const Args& args) {
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_ARG(auto base64, args.required<std::string>("dataBase64"));
    VESK_CHECK(auto data, decode_payload(base64));
    VESK_REQUIRE(check_user_path(state, path));
    // Through a fresh file that takes the target's place: a failed write
    // never leaves half a file.
    if (auto ok = write_file_atomically(path, as_text(data), 0644); !ok) {
        co_return answer_error(fmt::format("failed to write {}: {}", path, system_reason(ok.error())));
    }
    co_return answer_null();
}

Task<CommandAnswer> stage_clipboard_file(AppState&, const Args& args) {
    VESK_ARG(auto name, args.required<std::string>("name"));
    VESK_ARG(auto base64, args.required<std::string>("dataBase64"));
    VESK_CHECK(auto data, decode_payload(base64));
    std::error_code ec;
    fs::path dir = fs::temp_directory_path(ec) / "vesk-clipboard";
    if (!ec) fs::create_directories(dir, ec);
    if (ec) co_return answer_error("failed to create staging dir: " + ec.message());
    fs::path target = dir / last_path_component(name, "clipboard-file");
    if (auto ok = write_file_atomically(target, as_text(data), 0600); !ok) {
        co_return answer_error("failed to stage file: " + system_reason(ok.error()));
    }
    co_return answer_value(json::Value(target.string()));
}

constexpr CommandRow rows[] = {
    {"list_project_files", list_project_files},
    {"read_project_file", read_file<req::ReadProjectFile>},
    {"read_project_file_binary", read_file<req::ReadProjectFileBinary>},
    {"write_project_file", write_project_file},
    {"create_project_file", path_action<req::CreateProjectFile>},
    {"create_project_directory", path_action<req::CreateProjectDirectory>},
    {"move_project_entry", two_path_action<req::MoveProjectEntry>},
    {"copy_project_entry", two_path_action<req::CopyProjectEntry>},
    {"delete_project_entry", path_action<req::DeleteProjectEntry>},
    {"watch_project_files", project_only<req::WatchProjectFiles>},
    {"unwatch_project_files", project_only<req::UnwatchProjectFiles>},
    {"download_project_file_to_downloads", download_project_file_to_downloads},
    {"download_project_file_to_path", download_project_file_to_path},
    {"upload_host_file", upload_host_file},
    {"upload_project_file", upload_project_file},
    {"save_file_to_disk", save_file_to_disk},
    {"stage_clipboard_file", stage_clipboard_file},
};

}  // namespace

std::span<const CommandRow> file_commands() { return rows; }

}  // namespace vesk::app
