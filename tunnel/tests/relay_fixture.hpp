#pragma once
// A relay on loopback with a fresh self-signed certificate, for tests.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "relay/relay_server.hpp"
#include "util/testing/support.hpp"

namespace vesk::tunnel::testing {

struct RelayCertificate {
    std::filesystem::path cert, key;
};

// A certificate for 127.0.0.1 and the `more` addresses, made by the openssl program.
inline RelayCertificate make_relay_certificate(const std::filesystem::path& dir, const std::vector<std::string>& more = {}) {
    RelayCertificate c{dir / "relay.pem", dir / "relay.key"};
    std::string names = "subjectAltName=IP:127.0.0.1";
    for (const auto& ip : more) names += ",IP:" + ip;
    auto out = vesk::testing::run({.argv = {"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                            "ec_paramgen_curve:P-256", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                                            "-addext", names, "-keyout", c.key.string(), "-out", c.cert.string()}});
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    return c;
}

struct LoopbackRelay {
    vesk::testing::TempDir dir;
    RelayCertificate cert = make_relay_certificate(dir.path());
    std::unique_ptr<vesk::relay::RelayServer> server;
    std::chrono::milliseconds idle_timeout = vesk::relay::RelayOptions{}.idle_timeout;

    void start(std::uint16_t port = 0, std::string bind = "127.0.0.1") {
        vesk::relay::RelayOptions o;
        o.idle_timeout = idle_timeout;
        o.bind = std::move(bind);
        o.port = port;
        o.cert = cert.cert;
        o.key = cert.key;
        auto s = vesk::relay::RelayServer::start(o);
        ASSERT_TRUE(s.has_value()) << s.error().report();
        server = std::move(*s);
    }
    std::string url() const { return fmt::format("https://127.0.0.1:{}", server->port()); }
};

}  // namespace vesk::tunnel::testing
