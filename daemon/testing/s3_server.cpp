#include "daemon/testing/s3_server.hpp"

#include <csignal>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

namespace vesk::daemon::testing {

S3Server::S3Server(std::filesystem::path dir, Options asked) : dir_(std::move(dir)) {
    vesk::testing::SpawnOptions options;
    if (!asked.hold.empty()) options.env["S3_HOLD"] = std::move(asked.hold);
    if (asked.no_conditional_delete) options.env["S3_NO_CONDITIONAL_DELETE"] = "1";
    options.argv = {"/usr/bin/env", "node", (dir_ / "server.mjs").string(), root_.path().string(), "notes"};
    options.stdin_text = std::nullopt;
    child_ = std::make_unique<vesk::testing::Child>(options);
    // The server names its port on its first line.
    std::string seen;
    child_->wait_for_error_text([&](std::string_view text) {
        seen = std::string(text);
        return text.find('\n') != std::string_view::npos;
    }, std::chrono::minutes(3));
    if (auto at = seen.find("listening "); at != std::string::npos) {
        port_ = static_cast<std::uint16_t>(std::stoi(seen.substr(at + 10)));
    }
}

std::string S3Server::endpoint() const { return fmt::format("http://127.0.0.1:{}", port_); }

void S3Server::pause() { child_->signal(SIGSTOP); }
void S3Server::resume() { child_->signal(SIGCONT); }

bool S3Server::held(std::chrono::milliseconds timeout) {
    return child_->wait_for_error_text([](std::string_view text) { return text.find("held ") != std::string_view::npos; },
                                       timeout);
}

void S3Server::release() { child_->signal(SIGUSR2); }

std::size_t S3Server::open_connections() const {
    // The client's end of each: its remote address is the server's port.
    auto server_end = fmt::format(":{:04X}", port_);
    constexpr std::string_view established = "01";
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    std::size_t n = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        n += remote.ends_with(server_end) && state == established ? 1 : 0;
    }
    return n;
}

vesk::testing::ChildOutput S3Server::read_objects(const std::string& prefix, std::chrono::seconds limit) const {
    vesk::testing::SpawnOptions options;
    options.argv = {"/usr/bin/env", "node", (dir_ / "objects.mjs").string(), std::to_string(port_), "notes", prefix};
    return vesk::testing::run(options, limit);
}

}  // namespace vesk::daemon::testing
