#pragma once
#include <csignal>
// A WebSocket client of veskd for tests and benchmarks: JSON requests out,
// replies and output frames in, every read with a deadline.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/testing/support.hpp"
#include "wire/client_message.hpp"
#include "wire/messages/a.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon::testing {

struct Frame {
    bool binary = false;
    std::string data;
    // The text frame as a message (none for binary or unreadable frames).
    std::optional<wire::ServerMessage> message() const;
    wire::ServerKind kind() const;  // Unknown when not a message
};

struct WsClientOptions {
    // The daemon's address (a test network's node is reached at its own).
    std::string host = "127.0.0.1";
    // The local address to connect from (any 127.x.y.z is loopback;
    // "0.0.0.0" lets the system choose).
    std::string source_address = "127.0.0.1";
    // The network namespace (a path under /run/netns) to make the socket in;
    // empty: the test's own.
    std::string network_namespace;
    // Connecting and upgrading together; past it the client is unusable.
    std::chrono::milliseconds handshake_timeout = std::chrono::seconds(30);
};

class WsClient {
public:
    explicit WsClient(std::uint16_t port, WsClientOptions options = {});
    ~WsClient();
    WsClient(const WsClient&) = delete;
    WsClient& operator=(const WsClient&) = delete;

    void send(const wire::ClientMessage& m);
    void send_raw(const std::string& text);
    // A ping; the pongs read so far (by `next` and the like) are counted.
    void ping();
    std::size_t pongs() const;

    // The next frame, or nothing when none came in time or the peer closed.
    // After a deadline passed the connection is unusable.
    std::optional<Frame> next(std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // Reads until a message of `kind` or `error`; the frames before it are
    // appended to `skipped`.
    std::optional<wire::ServerMessage> await(wire::ServerKind kind,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(30));

    // The next message of T's kind as T; nothing when an error (or nothing)
    // came instead.
    template <class T>
    std::optional<T> await_body(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        auto m = await(T::kind, timeout);
        if (!m || !m->template get<T>()) return std::nullopt;
        return *m->template get<T>();
    }

    // Sends the command-line `auth` and reads the one answer.
    std::optional<wire::msg::AuthResult> authenticate(const std::string& token);
    // The same, true when the daemon let us in.
    bool sign_in(const std::string& token);

    // False when the connection or the upgrade failed or timed out.
    bool connected() const;
    // The upgrade's response (status and headers).
    const std::map<std::string, std::string>& response_headers() const;

    std::vector<Frame> skipped;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// veskd with private folders and a config of its own, on a free port;
// stopped when the value goes away.
class Veskd {
public:
    using Environment = std::map<std::string, std::optional<std::string>>;
    // `extra_config` is appended to the generated config.toml; `env` is set
    // on top of the private folders' variables; `launcher` comes before the
    // program (e.g. {"/usr/bin/prlimit", "--nofile=64"}).
    // `program` replaces the built veskd (a copy that a test may update).
    // `port`: the one it listens on (in a network namespace of its own,
    // where it is free); 0: a free loopback port.
    explicit Veskd(std::string token, std::string extra_config = "", Environment env = {},
                   std::vector<std::string> launcher = {}, std::filesystem::path program = {},
                   std::uint16_t port = 0);
    ~Veskd();
    std::uint16_t port() const { return port_; }
    int pid() const;
    const std::filesystem::path& home() const;
    // Its config.toml, which a test may write before a restart.
    std::filesystem::path config_path() const;
    std::filesystem::path log_path() const;

    // Sends `signal_number` and waits for the daemon to exit; its exit
    // status (128 + the signal when one ended it), or -1 when not running.
    int stop(int signal_number = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // The same, with what the daemon wrote: for a test to show why it ended.
    vesk::testing::ChildOutput stop_with_output(int signal_number = SIGTERM,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Stops the daemon (when running) and starts it again on the same
    // folders, config and port.
    void restart();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_ = 0;
};

// A command-line program of `size` bytes filed by hand in the daemon's
// artifact folder as "vesk-2.0.0" (cli, linux-x64, version 2.0.0); its bytes.
std::string file_client_artifact(const Veskd& veskd, std::size_t size);

// A self-signed certificate for "localhost", made fresh (for TLS tests).
void write_test_certificate(const std::filesystem::path& cert, const std::filesystem::path& key);

}  // namespace vesk::daemon::testing
