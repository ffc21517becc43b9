#include "util/testing/fake_daemon.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include "util/testing/support.hpp"

namespace vesk::testing {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr unsigned char tls_handshake_record = 0x16;
// A fatal protocol_version alert in a TLS 1.2 record.
constexpr unsigned char tls_alert_record[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x46};
constexpr int certificate_validity_seconds = 24 * 3600;

[[noreturn]] void openssl_failed(const char* what) { throw std::runtime_error(std::string("test CA: ") + what); }

struct Pem {
    std::string certificate;
    std::string key;
};

std::string to_pem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

std::string to_pem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, static_cast<std::size_t>(n));
    BIO_free(bio);
    return out;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) openssl_failed("extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

X509* new_certificate(EVP_PKEY* key, const char* common_name, long serial) {
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), certificate_validity_seconds);
    X509_set_pubkey(cert, key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    return cert;
}

bool is_ip(const std::string& name) {
    boost::system::error_code ec;
    net::ip::make_address(name, ec);
    return !ec;
}

// A CA and a server certificate it signed, made fresh for each daemon.
std::pair<Pem, Pem> make_certificates(const std::vector<std::string>& names) {
    EVP_PKEY* ca_key = EVP_EC_gen("P-256");
    EVP_PKEY* server_key = EVP_EC_gen("P-256");
    if (!ca_key || !server_key) openssl_failed("key");

    X509* ca = new_certificate(ca_key, "vesk test CA", 1);
    X509_set_issuer_name(ca, X509_get_subject_name(ca));
    add_extension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca, ca, NID_subject_key_identifier, "hash");
    if (!X509_sign(ca, ca_key, EVP_sha256())) openssl_failed("sign CA");

    X509* server = new_certificate(server_key, "vesk test daemon", 2);
    X509_set_issuer_name(server, X509_get_subject_name(ca));
    std::string alt;
    for (const auto& name : names) {
        if (!alt.empty()) alt += ",";
        alt += (is_ip(name) ? "IP:" : "DNS:") + name;
    }
    add_extension(server, ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(server, ca, NID_ext_key_usage, "serverAuth");
    add_extension(server, ca, NID_authority_key_identifier, "keyid:always");
    if (!alt.empty()) add_extension(server, ca, NID_subject_alt_name, alt);
    if (!X509_sign(server, ca_key, EVP_sha256())) openssl_failed("sign server");

    std::pair<Pem, Pem> out{{to_pem(ca), to_pem(ca_key)}, {to_pem(server), to_pem(server_key)}};
    X509_free(ca);
    X509_free(server);
    EVP_PKEY_free(ca_key);
    EVP_PKEY_free(server_key);
    return out;
}

void replace_all(std::string& text, std::string_view placeholder, const std::string& value) {
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

// The template with "{request_id}" replaced by the request's `request_id`
// text and "{address}" by the daemon's own address.
std::string with_placeholders(const std::string& text, const std::string& request, const std::string& address) {
    static constexpr std::string_view member = "\"request_id\":\"";
    std::string id;
    if (auto at = request.find(member); at != std::string::npos) {
        auto start = at + member.size();
        id = request.substr(start, request.find('"', start) - start);
    }
    std::string out = text;
    replace_all(out, "{request_id}", id);
    replace_all(out, "{address}", address);
    return out;
}

}  // namespace

struct FakeDaemon::Impl {
    std::vector<FakeScript> scripts;
    FakeDaemonOptions options;
    TempDir dir;
    std::filesystem::path ca_path;
    std::optional<ssl::context> tls;  // outlives the io_context and the streams on it

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::vector<ReceivedFrame> frames;
    int upgrades = 0;
    int refused_plain = 0;
    int accepted = 0;

    net::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    std::thread thread;

    const FakeScript& script_for(int connection) const {
        static const FakeScript empty;
        if (scripts.empty()) return empty;
        return scripts[std::min<std::size_t>(static_cast<std::size_t>(connection), scripts.size() - 1)];
    }

    void record(int connection, bool binary, std::string payload) {
        std::lock_guard lock(mutex);
        frames.push_back({connection, binary, std::move(payload)});
        changed.notify_all();
    }

    template <class Stream>
    net::awaitable<void> converse(websocket::stream<Stream>& ws, int connection) {
        co_await ws.async_accept(net::use_awaitable);
        {
            std::lock_guard lock(mutex);
            ++upgrades;
        }
        beast::flat_buffer buffer;
        std::string last;
        auto read_one = [&]() -> net::awaitable<bool> {
            buffer.clear();
            auto [ec, n] = co_await ws.async_read(buffer, net::as_tuple(net::use_awaitable));
            if (ec) co_return false;
            last = beast::buffers_to_string(buffer.data());
            record(connection, !ws.got_text(), last);
            co_return true;
        };
        for (const auto& step : script_for(connection)) {
            switch (step.kind) {
                case FakeStep::Kind::expect_frame:
                    if (!co_await read_one()) co_return;
                    break;
                case FakeStep::Kind::send_text:
                case FakeStep::Kind::send_binary:
                    ws.text(step.kind == FakeStep::Kind::send_text);
                    co_await ws.async_write(net::buffer(step.payload), net::use_awaitable);
                    break;
                case FakeStep::Kind::echo_text: {
                    std::string text = with_placeholders(step.payload, last, "127.0.0.1:" + std::to_string(port));
                    ws.text(true);
                    co_await ws.async_write(net::buffer(text), net::use_awaitable);
                    break;
                }
                case FakeStep::Kind::send_close:
                    co_await ws.async_close(websocket::close_code::normal, net::as_tuple(net::use_awaitable));
                    co_return;
                case FakeStep::Kind::drop:
                    beast::get_lowest_layer(ws).close();
                    co_return;
                case FakeStep::Kind::reset: {
                    // A zero linger turns the close into a reset.
                    auto& socket = beast::get_lowest_layer(ws);
                    boost::system::error_code ignored;
                    socket.set_option(net::socket_base::linger(true, 0), ignored);
                    socket.close(ignored);
                    co_return;
                }
            }
        }
        while (co_await read_one()) {
        }
    }

    net::awaitable<void> serve_plain(tcp::socket socket, int connection) {
        websocket::stream<tcp::socket> ws(std::move(socket));
        co_await converse(ws, connection);
    }

    net::awaitable<void> serve_tls_only(tcp::socket socket, int connection) {
        unsigned char first = 0;
        co_await socket.async_receive(net::buffer(&first, 1), tcp::socket::message_peek, net::use_awaitable);
        if (first != tls_handshake_record) {
            {
                std::lock_guard lock(mutex);
                ++refused_plain;
            }
            // Read what the client sent before answering, and let the client
            // close first: closing on unread bytes would reset the connection
            // and could discard the answer.
            char request[4096];
            co_await socket.async_read_some(net::buffer(request), net::use_awaitable);
            if (options.answer_plain_with_tls_alert) {
                co_await net::async_write(socket, net::buffer(tls_alert_record), net::use_awaitable);
            }
            socket.shutdown(tcp::socket::shutdown_send);
            for (;;) {
                auto [ec, n] = co_await socket.async_read_some(net::buffer(request), net::as_tuple(net::use_awaitable));
                if (ec) break;
            }
            co_return;
        }
        websocket::stream<ssl::stream<tcp::socket>> ws(std::move(socket), *tls);
        co_await ws.next_layer().async_handshake(ssl::stream_base::server, net::use_awaitable);
        co_await converse(ws, connection);
    }

    net::awaitable<void> serve(tcp::socket socket, int connection) {
        try {
            if (options.transport == FakeDaemonOptions::Transport::tls_only) {
                co_await serve_tls_only(std::move(socket), connection);
            } else {
                co_await serve_plain(std::move(socket), connection);
            }
        } catch (const std::exception&) {
            // The client went away or failed its handshake; nothing to answer.
        }
    }

    net::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor.async_accept(net::as_tuple(net::use_awaitable));
            if (ec) co_return;
            int connection = 0;
            {
                std::lock_guard lock(mutex);
                connection = accepted++;
            }
            net::co_spawn(io, serve(std::move(socket), connection), net::detached);
        }
    }
};

TestCertificates make_test_certificates(const std::vector<std::string>& names) {
    auto [ca, server] = make_certificates(names);
    return {ca.certificate, server.certificate, server.key};
}

FakeDaemon::FakeDaemon(std::vector<FakeScript> scripts, FakeDaemonOptions options) : impl_(std::make_unique<Impl>()) {
    impl_->scripts = std::move(scripts);
    impl_->options = std::move(options);
    if (impl_->options.transport == FakeDaemonOptions::Transport::tls_only) {
        auto [ca, server] = make_certificates(impl_->options.certificate_names);
        impl_->ca_path = impl_->dir / "ca.pem";
        std::ofstream(impl_->ca_path) << ca.certificate;
        auto& tls = impl_->tls.emplace(ssl::context::tls_server);
        tls.use_certificate_chain(net::buffer(server.certificate));
        tls.use_private_key(net::buffer(server.key), ssl::context::pem);
    }
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    net::co_spawn(impl_->io, impl_->accept_loop(), net::detached);
    impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

FakeDaemon::~FakeDaemon() {
    impl_->io.stop();
    impl_->thread.join();
}

std::uint16_t FakeDaemon::port() const { return impl_->port; }

std::string FakeDaemon::address() const { return "127.0.0.1:" + std::to_string(impl_->port); }

std::filesystem::path FakeDaemon::ca_file() const { return impl_->ca_path; }

std::vector<ReceivedFrame> FakeDaemon::frames() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->frames;
}

bool FakeDaemon::wait_for_frames(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, timeout, [&] { return impl_->frames.size() >= count; });
}

int FakeDaemon::accepted() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->accepted;
}

int FakeDaemon::upgrades() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->upgrades;
}

int FakeDaemon::refused_plain() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->refused_plain;
}

}  // namespace vesk::testing
