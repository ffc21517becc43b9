// The node file-system commands: each queues one `fs_*` request on the
// active connection and answers null at once; the daemon's answer comes back
// as `vesk:fs-list`, `vesk:fs-text`, `vesk:fs-binary` or `vesk:fs-error`.
//
// `nodeId` is the node to read from; null (or an empty text) means the node
// the app is connected to. A given id must parse before anything is sent.
#include "app/core/commands.hpp"
#include "util/log.hpp"
#include "wire/requests/files.hpp"

namespace vesk::app {
namespace {

namespace req = wire::req;

auto logger() { return log::get("vesk_app_lib::commands::fs"); }

std::expected<std::optional<Uuid>, std::string> node_arg(const Args& args) {
    auto text = args.optional<std::string>("nodeId");
    if (!text) return std::unexpected(text.error());
    if (!*text || (*text)->empty()) return std::optional<Uuid>();
    auto id = Uuid::parse(**text);
    if (!id) return std::unexpected("invalid node id: " + id.error().message());
    return std::optional<Uuid>(*id);
}

Task<CommandAnswer> fs_list(AppState& state, const Args& args) {
    VESK_ARG(auto path, args.optional<std::string>("path"));
    VESK_ARG(auto node, node_arg(args));
    if (path && path->empty()) path.reset();
    logger()->debug("fs_list path={}", path.value_or("(home)"));
    wire::ClientMessage request = req::FsList{.path = std::move(path), .node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

// fs_read_text and fs_read_binary: a path and the node.
template <class Request>
Task<CommandAnswer> fs_read(AppState& state, const Args& args) {
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_ARG(auto node, node_arg(args));
    logger()->debug("{} path={}", args.command(), path);
    wire::ClientMessage request = Request{.path = std::move(path), .node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

constexpr CommandRow rows[] = {
    {"fs_list", fs_list},
    {"fs_read_text", fs_read<req::FsReadText>},
    {"fs_read_binary", fs_read<req::FsReadBinary>},
};

}  // namespace

std::span<const CommandRow> fs_commands() { return rows; }

}  // namespace vesk::app
