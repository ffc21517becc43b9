// The node file-system commands: each queues one `fs_*` request on the
// active connection and answers null at once; the daemon's answer comes back
// as vesk:fs-list, vesk:fs-text, vesk:fs-binary, vesk:fs-saved,
// vesk:fs-write-conflict, vesk:fs-error or vesk:fs-action-*. The downloads
// fetch a node's file chunk by chunk to this machine.
//
// `nodeId` names the node; absent, null or empty means none (the daemon the
// app is connected to serves it). A given id must parse before anything is
// sent.
#include <fmt/format.h>

#include "app/core/commands.hpp"
#include "app/core/commands/ids.hpp"
#include "app/core/state.hpp"
#include "app/core/transfers.hpp"
#include "util/log.hpp"
#include "wire/requests/files.hpp"

namespace vesk::app {
namespace {

namespace req = wire::req;

auto logger() { return log::get("vesk_app_lib::commands::fs"); }

Task<CommandAnswer> fs_list(AppState& state, const Args& args) {
    VESK_ARG(auto path, args.optional<std::string>("path"));
    VESK_ARG(auto node, node_id_arg(args));
    logger()->debug("fs_list path={}", path.value_or("(home)"));
    wire::ClientMessage request = req::FsList{.path = std::move(path), .node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

// fs_read_text and fs_read_binary: a path and the node.
template <class Request>
Task<CommandAnswer> fs_read(AppState& state, const Args& args) {
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_ARG(auto node, node_id_arg(args));
    logger()->debug("{} path={}", args.command(), path);
    wire::ClientMessage request = Request{.path = std::move(path), .node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> fs_write_text(AppState& state, const Args& args) {
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_ARG(auto content, args.required<std::string>("content"));
    VESK_ARG(auto base, args.optional<std::string>("baseSha256"));
    VESK_ARG(auto node, node_id_arg(args));
    wire::ClientMessage request =
        req::FsWriteText{.path = std::move(path), .content = std::move(content), .base_sha256 = std::move(base), .node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

// fs_create_file, fs_create_dir, fs_delete.
template <class Request>
Task<CommandAnswer> fs_path_action(AppState& state, const Args& args) {
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_ARG(auto request_id, args.required<std::string>("requestId"));
    VESK_ARG(auto node, node_id_arg(args));
    wire::ClientMessage request = Request{.path = std::move(path), .request_id = std::move(request_id), .node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

// fs_move and fs_copy.
template <class Request>
Task<CommandAnswer> fs_two_path_action(AppState& state, const Args& args) {
    VESK_ARG(auto from, args.required<std::string>("from"));
    VESK_ARG(auto to, args.required<std::string>("to"));
    VESK_ARG(auto request_id, args.required<std::string>("requestId"));
    VESK_ARG(auto node, node_id_arg(args));
    wire::ClientMessage request =
        Request{.from = std::move(from), .to = std::move(to), .request_id = std::move(request_id), .node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> fs_upload(AppState& state, const Args& args) {
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_ARG(auto base64, args.required<std::string>("dataBase64"));
    VESK_ARG(auto request_id, args.required<std::string>("requestId"));
    VESK_ARG(auto node, node_id_arg(args));
    VESK_CHECK(auto data, decode_payload(base64));
    base64.clear();
    if (data.data.size() > max_upload_bytes) {
        co_return answer_error(fmt::format("file too large ({} bytes; max {})", data.data.size(), max_upload_bytes));
    }
    wire::ClientMessage request =
        req::FsUpload{.path = std::move(path), .data = std::move(data), .request_id = std::move(request_id), .node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

ChunkRequest node_chunks(std::optional<Uuid> node, std::string path) {
    return [node, path](std::string request_id, std::uint64_t offset, std::uint32_t len) -> wire::ClientMessage {
        return req::FsReadChunk{
            .request_id = std::move(request_id), .path = path, .offset = offset, .len = len, .node_id = node};
    };
}

Task<CommandAnswer> fs_download_to_downloads(AppState& state, const Args& args) {
    VESK_ARG(auto src, args.required<std::string>("srcPath"));
    VESK_ARG(auto filename, args.required<std::string>("filename"));
    VESK_ARG(auto node, node_id_arg(args));
    auto writer = state.writer();
    if (!writer) co_return answer_error(writer.error().message());
    auto held = *writer;
    auto chunks = node_chunks(node, src);
    auto done = co_await download_to_downloads(state, held, src, std::move(chunks), filename);
    if (!done) co_return answer_error(done.error());
    co_return answer_value(json::Value(*done));
}

Task<CommandAnswer> fs_download_to_path(AppState& state, const Args& args) {
    VESK_ARG(auto src, args.required<std::string>("srcPath"));
    VESK_ARG(auto dest, args.required<std::string>("destPath"));
    VESK_ARG(auto node, node_id_arg(args));
    auto writer = state.writer();
    if (!writer) co_return answer_error(writer.error().message());
    auto held = *writer;
    VESK_REQUIRE(check_user_path(state, dest));
    auto chunks = node_chunks(node, src);
    auto done = co_await download_file(state, held, src, std::move(chunks), std::filesystem::path(dest));
    if (!done) co_return answer_error(done.error());
    co_return answer_null();
}

constexpr CommandRow rows[] = {
    {"fs_list", fs_list},
    {"fs_read_text", fs_read<req::FsReadText>},
    {"fs_read_binary", fs_read<req::FsReadBinary>},
    {"fs_write_text", fs_write_text},
    {"fs_create_file", fs_path_action<req::FsCreateFile>},
    {"fs_create_dir", fs_path_action<req::FsCreateDir>},
    {"fs_move", fs_two_path_action<req::FsMove>},
    {"fs_copy", fs_two_path_action<req::FsCopy>},
    {"fs_delete", fs_path_action<req::FsDelete>},
    {"fs_upload", fs_upload},
    {"fs_download_to_downloads", fs_download_to_downloads},
    {"fs_download_to_path", fs_download_to_path},
};

}  // namespace

std::span<const CommandRow> fs_commands() { return rows; }

}  // namespace vesk::app
