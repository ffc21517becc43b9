#include "util/testing/http_server.hpp"

#include <fstream>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string_view>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "util/testing/fake_daemon.hpp"
#include "util/testing/support.hpp"

namespace vesk::testing {

namespace net = boost::asio;
namespace ssl = net::ssl;
namespace http = boost::beast::http;
using tcp = net::ip::tcp;

struct HttpServer::Impl {
    bool tls = true;
    TempDir dir;
    std::filesystem::path ca_path;
    ssl::context context{ssl::context::tls_server};
    net::io_context io;
    tcp::acceptor acceptor{io};
    std::uint16_t port = 0;
    mutable std::mutex mutex;
    std::map<std::string, ServedAnswer> answers;
    std::function<ServedAnswer(const ServedRequest&)> rest;
    std::vector<ServedRequest> seen;
    bool stopping = false;
    std::condition_variable stopped;
    std::thread thread;

    template <class Stream>
    void answer(Stream& stream) {
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        boost::system::error_code ec;
        http::read(stream, buffer, request, ec);
        if (ec) return;
        ServedAnswer a{.status = 404, .body = "no such file"};
        {
            std::lock_guard lock(mutex);
            ServedRequest r{.method = std::string(request.method_string()), .path = std::string(request.target()),
                            .body = request.body()};
            if (auto it = request.find(http::field::authorization); it != request.end())
                r.authorization = std::string(it->value());
            if (auto it = request.find(http::field::user_agent); it != request.end())
                r.user_agent = std::string(it->value());
            seen.push_back(r);
            if (auto it = answers.find(r.path); it != answers.end()) a = it->second;
            else if (rest) a = rest(r);
        }
        if (a.hold) {
            std::unique_lock lock(mutex);
            stopped.wait(lock, [&] { return stopping; });
            return;
        }
        std::string head = "HTTP/1.1 " + std::to_string(a.status) + " X\r\nConnection: close\r\nContent-Length: " +
                           std::to_string(a.truncated ? a.body.size() * 2 + 1 : a.body.size()) + "\r\n";
        if (a.location) head += "Location: " + *a.location + "\r\n";
        if (a.content_type) head += "Content-Type: " + *a.content_type + "\r\n";
        if (a.www_authenticate) head += "WWW-Authenticate: " + *a.www_authenticate + "\r\n";
        head += "\r\n";
        net::write(stream, net::buffer(head), ec);
        std::string_view body = a.body;
        if (!ec && a.pause_midway) {
            net::write(stream, net::buffer(body.substr(0, body.size() / 2)), ec);
            body.remove_prefix(body.size() / 2);
            std::unique_lock lock(mutex);
            stopped.wait(lock, [&] { return stopping; });
        }
        if (!ec) net::write(stream, net::buffer(body), ec);
    }

    void run() {
        for (;;) {
            tcp::socket socket(io);
            boost::system::error_code ec;
            acceptor.accept(socket, ec);
            {
                std::lock_guard lock(mutex);
                if (stopping) return;
            }
            if (ec) continue;
            if (tls) {
                ssl::stream<tcp::socket> stream(std::move(socket), context);
                stream.handshake(ssl::stream_base::server, ec);
                if (ec) continue;
                answer(stream);
                // No close_notify exchange: that would wait on the client.
                stream.next_layer().shutdown(tcp::socket::shutdown_both, ec);
            } else {
                answer(socket);
                socket.shutdown(tcp::socket::shutdown_both, ec);
            }
        }
    }
};

HttpServer::HttpServer(bool tls) : impl_(std::make_unique<Impl>()) {
    impl_->tls = tls;
    if (tls) {
        auto certificates = make_test_certificates({"127.0.0.1", "localhost"});
        impl_->ca_path = impl_->dir / "ca.pem";
        std::ofstream(impl_->ca_path) << certificates.ca_certificate;
        impl_->context.use_certificate_chain(net::buffer(certificates.server_certificate));
        impl_->context.use_private_key(net::buffer(certificates.server_key), ssl::context::pem);
    }
    tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.bind(endpoint);
    impl_->acceptor.listen();
    impl_->port = impl_->acceptor.local_endpoint().port();
    impl_->thread = std::thread([this] { impl_->run(); });
}

HttpServer::~HttpServer() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stopped.notify_all();
    // Wakes the blocking accept.
    net::io_context io;
    tcp::socket poke(io);
    boost::system::error_code ec;
    poke.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), impl_->port), ec);
    impl_->thread.join();
}

void HttpServer::serve(const std::string& path, ServedAnswer answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->answers[path] = std::move(answer);
}

void HttpServer::serve_rest(std::function<ServedAnswer(const ServedRequest&)> answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->rest = std::move(answer);
}

std::string HttpServer::url(const std::string& path) const {
    return (impl_->tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(impl_->port) + path;
}

std::filesystem::path HttpServer::ca_file() const { return impl_->ca_path; }

std::vector<ServedRequest> HttpServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

}  // namespace vesk::testing
