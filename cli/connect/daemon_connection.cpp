#include "cli/connect/daemon_connection.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "util/log.hpp"

namespace vesk::connect {

std::string RedirectError::message() const { return fmt::format("redirected to leader at {}", leader_address); }

Error ConnectError::error() const {
    if (auto* r = redirect()) return Error(r->message());
    return std::get<Error>(value_);
}

std::expected<DaemonConnection, ConnectError> finish_auth(std::unique_ptr<Connection> socket, AuthVerdict verdict,
                                                          bool follow_redirects) {
    using Kind = AuthVerdict::Kind;
    switch (verdict.kind) {
        case Kind::accepted:
            socket->set_receive_deadline(reply_deadline(), "the request");
            return DaemonConnection{std::move(socket), std::move(verdict.daemon_version), std::move(verdict.platform),
                                    std::move(verdict.peer_token), verdict.adoption_mode};
        case Kind::refused:
            return std::unexpected(
                Error(fmt::format("authentication failed: {}", verdict.message.value_or("unknown"))));
        case Kind::redirect:
            if (follow_redirects) return std::unexpected(RedirectError{std::move(verdict.leader_address)});
            break;
        case Kind::unexpected:
            break;
    }
    return std::unexpected(Error(fmt::format("unexpected server response: {}", verdict.rendering)));
}

Result<std::unique_ptr<Connection>> open_daemon_socket(const std::string& host, std::uint16_t port, bool tls) {
    Endpoint first{host, port, tls};
    auto opened = open_websocket(first);
    if (opened) return std::move(*opened);
    if (!tls && opened.error().kind == OpenFailure::tls_answer) {
        Endpoint secure{host, port, true};
        log::get("vesk::connect")->info("daemon appears to be TLS-only, retrying over wss url={}", secure.url());
        auto retried = open_websocket(secure);
        if (retried) return std::move(*retried);
        return fail(std::move(retried.error().error)
                        .wrap(fmt::format("daemon at {}:{} speaks TLS but the wss retry failed (hint: connect via the "
                                          "hostname on the node's certificate, e.g. its Tailscale MagicDNS name, not a "
                                          "bare IP)",
                                          host, port)));
    }
    return fail(std::move(opened.error().error).wrap(fmt::format("failed to connect to daemon at {}", first.url())));
}

std::string format_client_notice(const ClientNoticeView& notice) {
    const char* level = notice.level == ClientNoticeView::Level::warning ? "warning" : "info";
    std::string out = notice.session_id
                          ? fmt::format("[{}] {} [{}]\n", level, notice.message, notice.session_id->to_string())
                          : fmt::format("[{}] {}\n", level, notice.message);
    if (notice.detail) out += fmt::format("          {}\n", *notice.detail);
    return out;
}

void print_client_notice(const ClientNoticeView& notice) {
    std::string text = format_client_notice(notice);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

namespace {

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

Result<NodeConnection> walk_nodes(const std::vector<std::string>& nodes, const NodeAttempt& attempt) {
    std::vector<std::string> queue = nodes;
    std::vector<std::string> seen;
    std::vector<std::string> tried;
    // The queue grows while it is walked, so it is walked by index.
    for (std::size_t next = 0; next < queue.size(); ++next) {
        std::string current = queue[next];
        auto address = parse_host_port(current);
        if (!address) {
            if (contains(seen, current)) continue;
            seen.push_back(current);
            tried.push_back(fmt::format("{}: invalid address format", current));
            continue;
        }
        std::string normalised = fmt::format("{}:{}", address->host, address->port);
        if (contains(seen, current) || contains(seen, normalised)) continue;
        seen.push_back(current);
        if (normalised != current) seen.push_back(normalised);

        auto connected = attempt(*address);
        if (connected) return NodeConnection{std::move(*connected), current};
        if (auto* redirect = connected.error().redirect()) {
            if (!contains(queue, redirect->leader_address)) queue.push_back(redirect->leader_address);
            tried.push_back(fmt::format("{}: redirected to {}", current, redirect->leader_address));
        } else {
            tried.push_back(fmt::format("{}: {}", current, connected.error().error().message()));
        }
    }
    return fail(fmt::format("failed to connect to any cluster node.\nTried:\n{}",
                            fmt::join(format_tried_lines(tried), "\n")));
}

std::vector<std::string> format_tried_lines(const std::vector<std::string>& errors) {
    std::vector<std::string> lines;
    lines.reserve(errors.size());
    for (const auto& error : errors) lines.push_back("  - " + error);
    return lines;
}

}  // namespace vesk::connect
