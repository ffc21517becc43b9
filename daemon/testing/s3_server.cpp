#include "daemon/testing/s3_server.hpp"

#include <fmt/format.h>

namespace vesk::daemon::testing {

S3Server::S3Server(std::filesystem::path dir) : dir_(std::move(dir)) {
    vesk::testing::SpawnOptions options;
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

vesk::testing::ChildOutput S3Server::read_objects(const std::string& prefix, std::chrono::seconds limit) const {
    vesk::testing::SpawnOptions options;
    options.argv = {"/usr/bin/env", "node", (dir_ / "objects.mjs").string(), std::to_string(port_), "notes", prefix};
    return vesk::testing::run(options, limit);
}

}  // namespace vesk::daemon::testing
