#pragma once
// A scripted stand-in for veskd on 127.0.0.1: a WebSocket server at /ws that
// records every frame it receives and answers from a script. Plain, or TLS
// only with a certificate from a test CA made when the daemon starts.
//
//   FakeDaemon daemon({{expect_frame(), send_text(R"({"type":"auth_result","success":true})"),
//                       expect_frame(), send_text(R"({"type":"session_list","sessions":[]})")}});
//   ... connect to 127.0.0.1:daemon.port() ...
//   daemon.wait_for_frames(2);  EXPECT_EQ(daemon.frames()[1].payload, ...);
//
// Connection i (counted from 0, in accept order) follows script i; the last
// script serves every later connection. When its script ends, a connection
// keeps reading (and recording) until the client goes away.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vesk::testing {

struct FakeStep {
    enum class Kind { expect_frame, send_text, send_binary, send_close, drop, reset, echo_text };
    Kind kind = Kind::expect_frame;
    std::string payload;
};

inline FakeStep expect_frame() { return {FakeStep::Kind::expect_frame, {}}; }  // waits for one client frame
inline FakeStep send_text(std::string text) { return {FakeStep::Kind::send_text, std::move(text)}; }
inline FakeStep send_binary(std::string bytes) { return {FakeStep::Kind::send_binary, std::move(bytes)}; }
inline FakeStep send_close() { return {FakeStep::Kind::send_close, {}}; }  // a close frame, then waits for the client's
inline FakeStep drop() { return {FakeStep::Kind::drop, {}}; }              // TCP closed without a close frame
inline FakeStep reset() { return {FakeStep::Kind::reset, {}}; }            // TCP reset (RST), as a crashed peer's
// A text frame with each "{request_id}" replaced by the `request_id` text of
// the last frame received, for answers that must name their request, and
// each "{address}" by the daemon's own "127.0.0.1:<port>".
inline FakeStep echo_text(std::string text) { return {FakeStep::Kind::echo_text, std::move(text)}; }

using FakeScript = std::vector<FakeStep>;

struct ReceivedFrame {
    int connection = 0;
    bool binary = false;
    std::string payload;
};

struct FakeDaemonOptions {
    enum class Transport { plain, tls_only };
    Transport transport = Transport::plain;
    // tls_only: a connection that does not start a TLS handshake is answered
    // with a TLS alert record, as a TLS-only server does; false closes it silently.
    bool answer_plain_with_tls_alert = true;
    // Names on the daemon's certificate: IP literals become IP entries, others DNS names.
    std::vector<std::string> certificate_names = {"127.0.0.1", "localhost"};
};

class FakeDaemon {
public:
    explicit FakeDaemon(std::vector<FakeScript> scripts, FakeDaemonOptions options = {});
    ~FakeDaemon();  // stops and closes every connection
    FakeDaemon(const FakeDaemon&) = delete;
    FakeDaemon& operator=(const FakeDaemon&) = delete;

    std::uint16_t port() const;
    std::string address() const;  // "127.0.0.1:<port>"

    // PEM file of the test CA (tls_only); point SSL_CERT_FILE at it to trust it.
    std::filesystem::path ca_file() const;

    std::vector<ReceivedFrame> frames() const;  // every frame received so far, in order
    // True once at least `count` frames arrived; false after `timeout`.
    bool wait_for_frames(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

    int accepted() const;          // TCP connections accepted
    int upgrades() const;          // WebSocket upgrades accepted
    int refused_plain() const;     // tls_only: plain connections turned away

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The built-in answer a test needs most: `auth` accepted.
inline constexpr const char* auth_ok = R"({"type":"auth_result","success":true})";

// A fresh CA and a server certificate it signed for `names` (IP literals
// become IP entries), as PEM texts; for test servers of other protocols.
struct TestCertificates {
    std::string ca_certificate;
    std::string server_certificate;
    std::string server_key;
};
TestCertificates make_test_certificates(const std::vector<std::string>& names);

}  // namespace vesk::testing
