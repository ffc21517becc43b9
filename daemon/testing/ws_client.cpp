#include "daemon/testing/ws_client.hpp"

#include <signal.h>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>

#include "daemon/testing/test_network.hpp"
#include "update/remote_update.hpp"
#include "util/testing/support.hpp"
#include "util/testing/slow_builds.hpp"
#include "wire/codec.hpp"
#include "wire/messages/updates.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::daemon::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

std::optional<wire::ServerMessage> Frame::message() const {
    if (binary) return std::nullopt;
    auto parsed = wire::parse_server_message(data);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

wire::ServerKind Frame::kind() const {
    auto m = message();
    return m ? m->kind() : wire::ServerKind::Unknown;
}

namespace {

// A socket made in another network namespace stays there: a thread of our
// own enters it, makes the socket and ends.
std::optional<int> socket_in_namespace(const std::string& path) {
    std::optional<int> fd;
    std::thread([&] {
        if (enter_namespace(path)) return;
        int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s >= 0) fd = s;
    }).join();
    return fd;
}

}  // namespace

struct WsClient::Impl {
    asio::io_context io;
    websocket::stream<tcp::socket> ws{io};
    bool broken = false;
    std::map<std::string, std::string> headers;
    std::size_t pongs = 0;
};

WsClient::WsClient(std::uint16_t port, WsClientOptions options) : impl_(std::make_unique<Impl>()) {
    auto& i = *impl_;
    auto& socket = i.ws.next_layer();
    beast::error_code ec;
    if (options.network_namespace.empty()) {
        socket.open(tcp::v4(), ec);
    } else if (auto fd = socket_in_namespace(options.network_namespace)) {
        socket.assign(tcp::v4(), *fd, ec);
    } else {
        ec = asio::error::network_unreachable;
    }
    if (!ec) socket.bind({asio::ip::make_address(options.source_address), 0}, ec);
    if (ec) {
        i.broken = true;
        return;
    }
    i.ws.read_message_max(256 * 1024 * 1024);
    websocket::response_type response;
    std::optional<beast::error_code> done;
    auto host = asio::ip::make_address(options.host, ec);
    if (ec) {
        i.broken = true;
        return;
    }
    socket.async_connect({host, port}, [&](beast::error_code connect_ec) {
        if (connect_ec) {
            done = connect_ec;
            return;
        }
        socket.set_option(tcp::no_delay(true), connect_ec);
        i.ws.async_handshake(response, options.host, "/ws", [&](beast::error_code hs_ec) { done = hs_ec; });
    });
    i.io.run_for(options.handshake_timeout);
    if (!done) {
        socket.close(ec);
        i.io.restart();
        i.io.run();
    }
    i.io.restart();
    for (const auto& field : response) i.headers[std::string(field.name_string())] = std::string(field.value());
    i.broken = !done || *done;
    i.ws.control_callback([&i](websocket::frame_type kind, beast::string_view) {
        if (kind == websocket::frame_type::pong) ++i.pongs;
    });
}

WsClient::~WsClient() = default;

bool WsClient::connected() const { return !impl_->broken; }
const std::map<std::string, std::string>& WsClient::response_headers() const { return impl_->headers; }

void WsClient::send(const wire::ClientMessage& m) { send_raw(wire::serialize_client_message(m)); }

void WsClient::send_raw(const std::string& text) {
    impl_->ws.text(true);
    beast::error_code ec;
    impl_->ws.write(asio::buffer(text), ec);
}

void WsClient::ping() {
    beast::error_code ec;
    impl_->ws.ping({}, ec);
}

std::size_t WsClient::pongs() const { return impl_->pongs; }

std::optional<Frame> WsClient::next(std::chrono::milliseconds timeout) {
    auto& i = *impl_;
    if (i.broken) return std::nullopt;
    beast::flat_buffer buffer;
    std::optional<beast::error_code> done;
    i.ws.async_read(buffer, [&](beast::error_code ec, std::size_t) { done = ec; });
    i.io.restart();
    i.io.run_for(vesk::testing::for_this_build(timeout));
    if (!done) {
        beast::get_lowest_layer(i.ws).cancel();
        i.io.restart();
        i.io.run();
        i.broken = true;
        return std::nullopt;
    }
    if (*done) {
        i.broken = true;
        return std::nullopt;
    }
    return Frame{i.ws.got_binary(), beast::buffers_to_string(buffer.data())};
}

std::optional<wire::ServerMessage> WsClient::await(wire::ServerKind kind, std::chrono::milliseconds timeout) {
    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + timeout;
    while (clock::now() < deadline) {
        auto f = next(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()));
        if (!f) return std::nullopt;
        auto m = f->message();
        if (m && (m->kind() == kind || m->kind() == wire::ServerKind::Error)) return m;
        skipped.push_back(std::move(*f));
    }
    return std::nullopt;
}

std::optional<wire::msg::AuthResult> WsClient::authenticate(const std::string& token) {
    send(wire::req::cli_auth(token));
    auto f = next();
    if (!f) return std::nullopt;
    auto m = f->message();
    if (!m || !m->get<wire::msg::AuthResult>()) return std::nullopt;
    return *m->get<wire::msg::AuthResult>();
}

bool WsClient::sign_in(const std::string& token) {
    auto result = authenticate(token);
    return result && result->success;
}

namespace {

// Whether a whole line of the daemon's standard error reads
// "veskd VERSION listening on ADDRESS:PORT" (with " (TLS)" or nothing after
// it); a failure to bind names the address too, after "veskd: ".
bool says_listening_on(std::string_view text, std::uint16_t port) {
    auto suffix = fmt::format(":{}", port);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
        auto line = text.substr(start, end - start);
        auto at = line.find(" listening on ");
        if (!line.starts_with("veskd ") || at == std::string_view::npos) continue;
        ++at;
        auto address = line.substr(at);
        if (auto space = address.find(' ', 13); space != std::string_view::npos) address = address.substr(0, space);
        if (address.ends_with(suffix)) return true;
    }
    return false;
}

// A test's client reads only when the test expects something, so it answers
// no ping while the test waits through a long step (another program's run,
// a slow client's backlog); on a loaded machine such a step outlasts the
// daemon's idle limit. Test daemons get a limit of an hour unless the
// config names one.
std::string with_long_idle_limit(std::string config) {
    constexpr const char* limit = "idle_timeout_secs = 3600\n";
    if (config.find("idle_timeout_secs") != std::string::npos) return config;
    auto table = config.find("[limits]\n");
    if (table == std::string::npos) return config + "\n[limits]\n" + limit;
    return config.insert(table + std::string_view("[limits]\n").size(), limit);
}

}  // namespace

struct Veskd::Impl {
    vesk::testing::TempDir dir;
    Environment env;
    std::vector<std::string> launcher;
    std::filesystem::path program;
    std::unique_ptr<vesk::testing::Child> child;

    // True once this daemon (not another program that took the port after
    // it was found free) listens on `port`; false when it ended first.
    bool launch(std::uint16_t port) {
        auto vars = env;
        vars["XDG_CONFIG_HOME"] = (dir / "config").string();
        vars["XDG_STATE_HOME"] = (dir / "state").string();
        vars["XDG_DATA_HOME"] = (dir / "data").string();
        vars["XDG_RUNTIME_DIR"] = (dir / "run").string();
        vars["HOME"] = dir.path().string();
        auto argv = launcher;
        argv.push_back(program.empty() ? vesk::testing::built_program("veskd").string() : program.string());
        // A session of its own, as a service runs apart from its clients:
        // the daemon then shares no scheduling group with the test's own
        // threads, which on a loaded machine would take its share of the
        // processors (a bench's client beside the daemon's terminal reader).
        child = std::make_unique<vesk::testing::Child>(
            vesk::testing::SpawnOptions{.argv = std::move(argv), .env = vars, .own_session = true});
        return child->wait_for_error_text([port](std::string_view text) { return says_listening_on(text, port); });
    }
};

Veskd::Veskd(std::string token, std::string extra_config, Environment env, std::vector<std::string> launcher,
             std::filesystem::path program, std::uint16_t port)
    : impl_(std::make_unique<Impl>()) {
    impl_->program = std::move(program);
    auto& dir = impl_->dir;
    impl_->env = std::move(env);
    std::filesystem::create_directories(dir / "config/vesk");
    std::filesystem::create_directories(dir / "run");
    std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
    impl_->launcher = std::move(launcher);
    extra_config = with_long_idle_limit(std::move(extra_config));
    // A port found free can be taken by another test's daemon before this
    // one binds it: then this one ends, and another port is tried.
    constexpr int port_attempts = 20;
    for (int attempt = 0; attempt < (port ? 1 : port_attempts); ++attempt) {
        port_ = port ? port : vesk::testing::free_loopback_port();
        std::ofstream(config_path())
            << fmt::format("port = {}\ntoken = \"{}\"\n{}", port_, token, extra_config);
        if (impl_->launch(port_)) return;
        bool ended = impl_->child->error_text_ended();
        impl_->child.reset();
        if (!ended) break;  // still running without listening: no other port helps
    }
    fmt::print(stderr, "veskd did not come to listen on a port of its own\n");
}

Veskd::~Veskd() {
    if (!impl_->child) return;
    impl_->child->terminate();
    impl_->child->wait(std::chrono::seconds(10));
}

int Veskd::stop(int signal_number, std::chrono::milliseconds timeout) {
    return stop_with_output(signal_number, timeout).exit_code;
}

vesk::testing::ChildOutput Veskd::stop_with_output(int signal_number, std::chrono::milliseconds timeout) {
    if (!impl_->child) return {};
    impl_->child->signal(signal_number);
    auto out = impl_->child->wait(timeout);
    impl_->child.reset();
    return out;
}

void Veskd::restart() {
    if (impl_->child) stop(SIGTERM);
    impl_->launch(port_);
}

int Veskd::pid() const { return impl_->child ? impl_->child->pid() : -1; }

std::filesystem::path Veskd::log_path() const { return impl_->dir / "state/vesk/veskd.log"; }
const std::filesystem::path& Veskd::home() const { return impl_->dir.path(); }
std::filesystem::path Veskd::config_path() const { return impl_->dir / "config/vesk/config.toml"; }

void write_test_certificate(const std::filesystem::path& cert, const std::filesystem::path& key) {
    EVP_PKEY* pkey = EVP_EC_gen("P-256");
    X509* x509 = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(x509), 1);
    X509_gmtime_adj(X509_getm_notBefore(x509), 0);
    X509_gmtime_adj(X509_getm_notAfter(x509), 3600);
    X509_set_pubkey(x509, pkey);
    X509_NAME* name = X509_get_subject_name(x509);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(x509, name);
    X509_sign(x509, pkey, EVP_sha256());
    FILE* f = std::fopen(cert.c_str(), "w");
    PEM_write_X509(f, x509);
    std::fclose(f);
    f = std::fopen(key.c_str(), "w");
    PEM_write_PrivateKey(f, pkey, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(x509);
    EVP_PKEY_free(pkey);
}

std::string file_client_artifact(const Veskd& veskd, std::size_t size) {
    std::string program(size, '\0');
    for (std::size_t i = 0; i < size; ++i) program[i] = static_cast<char>((i * 7919) % 251);
    auto folder = veskd.home() / "data" / "vesk" / "clients" / "cli" / "linux-x64";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "vesk-2.0.0", std::ios::binary) << program;
    wire::ClientArtifactInfo info{.kind = wire::ClientArtifactKind::Cli,
                                  .platform = "linux-x64",
                                  .version = "2.0.0",
                                  .sha256 = update::sha256_hex(program),
                                  .size = program.size(),
                                  .build_date = "2026-12-01",
                                  .filename = "vesk-2.0.0"};
    std::ofstream(folder / "artifact.json") << wire::to_json(info);
    return program;
}

}  // namespace vesk::daemon::testing
