// The SSH commands: saved connections and credentials of a node, and
// opening a saved connection. Each queues one request and answers null; the
// daemon's answer comes as `vesk:ssh-*`. Secrets (passwords, passphrases,
// private keys) pass through inside the one request and are neither kept
// nor logged.
#include "app/core/commands.hpp"
#include "app/core/commands/ids.hpp"
#include "wire/requests/files.hpp"

// Each body names its request before awaiting the queue: g++ 12 destroys a
// temporary in an awaited call twice.
namespace vesk::app {
namespace {

namespace req = wire::req;

Task<CommandAnswer> ssh_list(AppState& state, const Args& args) {
    VESK_ARG(auto node, node_id_arg(args));
    wire::ClientMessage request = req::ListSshConnections{.node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> ssh_save(AppState& state, const Args& args) {
    VESK_ARG(auto connection, args.required<wire::SshConnection>("connection"));
    VESK_ARG(auto password, args.optional<std::string>("password"));
    VESK_ARG(auto passphrase, args.optional<std::string>("passphrase"));
    VESK_ARG(auto private_key, args.optional<std::string>("privateKey"));
    VESK_ARG(auto node, node_id_arg(args));
    wire::ClientMessage request = req::SaveSshConnection{.connection = std::move(connection),
                                                                   .password = std::move(password),
                                                                   .passphrase = std::move(passphrase),
                                                                   .private_key = std::move(private_key),
                                                                   .node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

template <class Request>
Task<CommandAnswer> by_id(AppState& state, const Args& args) {
    VESK_ARG(auto id_text, args.required<std::string>("id"));
    VESK_ARG(auto node_text, args.optional<std::string>("nodeId"));
    VESK_CHECK(auto id, parse_id(id_text, "invalid id: "));
    VESK_CHECK(auto node, parse_optional_node_id(node_text));
    wire::ClientMessage request = Request{.id = id, .node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> ssh_list_credentials(AppState& state, const Args& args) {
    VESK_ARG(auto node, node_id_arg(args));
    wire::ClientMessage request = req::ListSshCredentials{.node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> ssh_save_credential(AppState& state, const Args& args) {
    VESK_ARG(auto credential, args.required<wire::SshCredential>("credential"));
    VESK_ARG(auto secret, args.optional<std::string>("secret"));
    VESK_ARG(auto passphrase, args.optional<std::string>("passphrase"));
    VESK_ARG(auto node, node_id_arg(args));
    wire::ClientMessage request = req::SaveSshCredential{.credential = std::move(credential),
                                                                   .secret = std::move(secret),
                                                                   .passphrase = std::move(passphrase),
                                                                   .node_id = node};
    co_return co_await queue_request(state, std::move(request));
}

constexpr CommandRow rows[] = {
    {"ssh_list", ssh_list},
    {"ssh_save", ssh_save},
    {"ssh_delete", by_id<req::DeleteSshConnection>},
    {"ssh_connect", by_id<req::ConnectSsh>},
    {"ssh_list_credentials", ssh_list_credentials},
    {"ssh_save_credential", ssh_save_credential},
    {"ssh_delete_credential", by_id<req::DeleteSshCredential>},
};

}  // namespace

std::span<const CommandRow> ssh_commands() { return rows; }

}  // namespace vesk::app
