#include "update/update_http.hpp"

#include <openssl/ssl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>
#include <fmt/format.h>

#include "util/env.hpp"
#include "util/log.hpp"
#include "util/tls_client.hpp"

namespace vesk::update {
namespace {

// A trust store to use instead of the system's (a private update server).
constexpr std::string_view ca_file_variable = "UPDATE_CA_FILE";
// Body bytes taken from the connection at a time.
constexpr std::size_t body_chunk_bytes = 64 * 1024;

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using clock_type = std::chrono::steady_clock;

bool is_forbidden_header_byte(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct UrlParts {
    std::string scheme;
    std::string host;  // lower case, IPv6 without brackets
    std::string port;  // the scheme's default when absent
    std::string target = "/";  // path and query
};

std::optional<UrlParts> split_url(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    UrlParts parts{.scheme = lower(url.substr(0, sep))};
    if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
    std::string_view rest = url.substr(sep + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto tail = rest.substr(authority.size()); !tail.empty()) {
        tail = tail.substr(0, tail.find('#'));
        if (!tail.empty()) parts.target = tail.starts_with('/') ? std::string(tail) : "/" + std::string(tail);
    }
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    parts.host = lower(host);
    parts.port = port.empty() ? (parts.scheme == "https" ? "443" : "80") : std::string(port);
    return parts;
}


// One transfer's state: the answer's status, and its body as it comes.
struct Transfer {
    const GetOptions* options = nullptr;
    long status = 0;
    std::uint64_t received = 0;
    std::string body;
    std::optional<Error> error;  // why the body stopped being taken
    bool in_body = false;        // the head was read; a failure now is the body's
};

bool is_success(long status) { return status >= 200 && status <= 299; }

// Takes one piece of the body; false when the transfer must stop.
bool on_body(Transfer& t, std::string_view data) {
    t.received += data.size();
    bool success = is_success(t.status);
    std::uint64_t limit = success ? t.options->max_body_bytes : max_error_body_bytes;
    if (t.received > limit) {
        if (!success) return true;  // the rest of an error page is dropped
        t.error = Error(fmt::format("response body exceeded {} bytes - refusing", limit));
        return false;
    }
    if (success && t.options->on_chunk) {
        if (auto ok = t.options->on_chunk(data); !ok) {
            t.error = std::move(ok.error());
            return false;
        }
        return true;
    }
    t.body.append(data);
    return true;
}


// Notes why a step of the transfer failed; true when it did.
bool failed(const boost::system::error_code& ec, std::string_view what, std::optional<std::string>& failure) {
    if (!ec) return false;
    failure = ec == beast::error::timeout ? fmt::format("{}: timed out", what) : fmt::format("{}: {}", what, ec.message());
    return true;
}

// The trust for an update server: the given roots instead of the system's,
// TLS 1.2 at least, the certificate checked.
Status configure_update_tls(SSL_CTX* context) {
    if (auto ca = ca_file()) {
        if (SSL_CTX_load_verify_locations(context, ca->c_str(), nullptr) != 1)
            return fail(fmt::format("loading the trusted roots from {}", *ca));
        SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    } else {
        VESK_TRY_STATUS(configure_tls_client(context));
    }
    if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) return fail("setting the TLS version");
    return {};
}

// The Location of a redirect as an absolute URL, read against `base`.
std::string absolute_location(const UrlParts& base, std::string_view location) {
    if (location.find("://") != std::string_view::npos) return std::string(location);
    std::string host = base.host.find(':') != std::string::npos ? "[" + base.host + "]" : base.host;
    std::string origin = fmt::format("{}://{}:{}", base.scheme, host, base.port);
    if (location.starts_with("//")) return fmt::format("{}:{}", base.scheme, location);
    if (location.starts_with('/')) return origin + std::string(location);
    auto path = base.target.substr(0, base.target.find('?'));
    return origin + path.substr(0, path.rfind('/') + 1) + std::string(location);
}

// Writes the request and reads the answer on a connected stream; `failure`
// says why it stopped early.
template <class Stream>
net::awaitable<void> exchange(Stream& stream, const http::request<http::empty_body>& request, Transfer& t,
                              std::string& location, std::optional<std::string>& failure) {
    auto [wrote, sent] = co_await http::async_write(stream, request, net::as_tuple(net::use_awaitable));
    if (failed(wrote, "sending the request", failure)) co_return;
    beast::flat_buffer buffer;
    http::response_parser<http::buffer_body> parser;
    parser.body_limit(boost::none);  // the limits are ours, per status
    auto [headed, head_bytes] = co_await http::async_read_header(stream, buffer, parser, net::as_tuple(net::use_awaitable));
    if (failed(headed, "reading the answer", failure)) co_return;
    t.status = static_cast<long>(parser.get().result_int());
    if (auto at = parser.get().find(http::field::location); at != parser.get().end()) location = at->value();
    if (is_success(t.status) && t.options->on_head) {
        auto length = parser.content_length();
        std::optional<std::uint64_t> declared = length ? std::optional<std::uint64_t>(*length) : std::nullopt;
        if (auto ok = t.options->on_head(t.status, declared); !ok) {
            t.error = std::move(ok.error());
            co_return;
        }
    }
    std::vector<char> chunk(body_chunk_bytes);
    t.in_body = true;
    while (!parser.is_done()) {
        parser.get().body().data = chunk.data();
        parser.get().body().size = chunk.size();
        auto [read, got] = co_await http::async_read(stream, buffer, parser, net::as_tuple(net::use_awaitable));
        if (read == http::error::need_buffer) read = {};
        if (failed(read, "reading the answer", failure)) co_return;
        std::size_t taken = chunk.size() - parser.get().body().size;
        if (taken > 0 && !on_body(t, std::string_view(chunk.data(), taken))) co_return;
    }
}

// Where `host` is: an address given as such is taken as it stands, without
// the resolver's thread; a name is looked up.
net::awaitable<tcp::resolver::results_type> endpoints_of(tcp::resolver& resolver, const UrlParts& parts,
                                                         std::optional<std::string>& failure) {
    boost::system::error_code ec;
    auto literal = net::ip::make_address(parts.host, ec);
    if (!ec) {
        co_return tcp::resolver::results_type::create(tcp::endpoint(literal, static_cast<unsigned short>(std::strtoul(parts.port.c_str(), nullptr, 10))),
                                                      parts.host, parts.port);
    }
    auto [resolved, endpoints] = co_await resolver.async_resolve(parts.host, parts.port, net::as_tuple(net::use_awaitable));
    failed(resolved, fmt::format("resolving {}", parts.host), failure);
    co_return endpoints;
}

// One request, no redirect followed; `redirect` gets the Location of a 3xx.
// `body_failed` is set when taking the answer's body failed: our own limit
// or chunk taker refused it, or it broke off (then under the body context).
Result<Response> get_once(const std::string& url, const std::optional<std::string>& token, const GetOptions& options,
                          std::string& redirect, bool& body_failed) {
    auto parts = split_url(url);
    if (!parts) return fail(fmt::format("not an http(s) URL: {}", url));
    std::uint64_t port_number = 0;
    for (char c : parts->port) port_number = c >= '0' && c <= '9' ? port_number * 10 + (c - '0') : 65536;
    if (parts->port.empty() || port_number == 0 || port_number > 65535) return fail(fmt::format("bad port in URL: {}", url));
    const bool tls = parts->scheme == "https";
    http::request<http::empty_body> request{http::verb::get, parts->target, 11};
    bool default_port = parts->port == (tls ? "443" : "80");
    std::string host = parts->host.find(':') != std::string::npos ? "[" + parts->host + "]" : parts->host;
    request.set(http::field::host, default_port ? host : fmt::format("{}:{}", host, parts->port));
    if (options.send_user_agent) request.set(http::field::user_agent, user_agent);
    request.set(http::field::accept, "*/*");
    if (token) request.set(http::field::authorization, "Bearer " + *token);
    if (options.range_from) request.set(http::field::range, fmt::format("bytes={}-", *options.range_from));

    net::io_context io(1);
    std::optional<net::ssl::context> tls_context;
    if (tls) {
        tls_context.emplace(net::ssl::context::tls_client);
        VESK_TRY_STATUS(configure_update_tls(tls_context->native_handle()));
    }
    Transfer t{.options = &options};
    std::string location;
    std::optional<std::string> failure;
    auto deadline = clock_type::now() + options.time_limit;
    auto connect_deadline = std::min(deadline, clock_type::now() + connect_timeout);
    auto run = [&]() -> net::awaitable<void> {
        tcp::resolver resolver(io);
        auto endpoints = co_await endpoints_of(resolver, *parts, failure);
        if (failure) co_return;
        beast::tcp_stream tcp_stream(io);
        tcp_stream.expires_at(connect_deadline);
        auto [connected, endpoint] = co_await tcp_stream.async_connect(endpoints, net::as_tuple(net::use_awaitable));
        if (failed(connected, fmt::format("connecting to {}:{}", parts->host, parts->port), failure)) co_return;
        tcp_stream.expires_at(deadline);
        if (!tls) {
            co_await exchange(tcp_stream, request, t, location, failure);
            co_return;
        }
        beast::ssl_stream<beast::tcp_stream> stream(std::move(tcp_stream), *tls_context);
        if (auto expected = expect_tls_peer(stream.native_handle(), parts->host); !expected) {
            failure = expected.error().message();
            co_return;
        }
        auto [shook] = co_await stream.async_handshake(net::ssl::stream_base::client, net::as_tuple(net::use_awaitable));
        if (failed(shook, fmt::format("TLS with {}", parts->host), failure)) co_return;
        co_await exchange(stream, request, t, location, failure);
    };
    net::co_spawn(io, run(), [&](std::exception_ptr e) {
        if (e && !failure) failure = "the request failed";
    });
    io.run();
    if (t.error) {
        body_failed = true;
        return fail(std::move(*t.error));
    }
    if (failure && t.in_body && options.body_context) {
        body_failed = true;
        return fail(Error(*failure).wrap(options.body_context()));
    }
    if (failure) return fail(*failure);
    Response response{.status = t.status, .body = std::move(t.body), .url = url};
    redirect = !location.empty() && response.status >= 300 && response.status <= 399
                   ? absolute_location(*parts, location)
                   : "";
    return response;
}

}  // namespace

std::string status_line(long status) {
    // Beast also names codes that no registry holds (444, 499, 599); those
    // have no standard phrase.
    constexpr long unregistered[] = {444, 499, 599};
    auto code = status >= 0 && status <= 999 ? http::int_to_status(static_cast<unsigned>(status)) : http::status::unknown;
    bool registered = std::find(std::begin(unregistered), std::end(unregistered), status) == std::end(unregistered);
    if (code == http::status::unknown || !registered) return fmt::format("{} <unknown status code>", status);
    auto reason = http::obsolete_reason(code);
    return fmt::format("{} {}", status, std::string_view(reason.data(), reason.size()));
}

std::optional<std::string> ca_file() {
    auto value = env_var_prefixed(ca_file_variable);
    if (auto* text = std::get_if<std::string>(&value); text && !text->empty()) return *text;
    return std::nullopt;
}

std::optional<std::string> url_authority(std::string_view url) {
    auto parts = split_url(url);
    if (!parts) return std::nullopt;
    return fmt::format("{}:{}", parts->host, parts->port);
}

Status check_update_url(std::string_view url) {
    auto parts = split_url(url);
    if (parts && parts->scheme == "https") return {};
    if (parts && parts->scheme == "http" && is_loopback_host(parts->host)) {
        log::get(log_module)->warn("plain http to a loopback address (local test server) url={}", url);
        return {};
    }
    return fail(fmt::format("refusing to fetch update from non-https URL {}", url));
}

Result<HttpClient> HttpClient::build(std::optional<std::string> token) {
    if (token) {
        for (unsigned char c : *token) {
            if (is_forbidden_header_byte(c))
                return fail("invalid bearer token (cannot encode as header): failed to parse header value");
        }
    }
    HttpClient client;
    client.token_ = std::move(token);
    return client;
}

Result<Response> HttpClient::get(const std::string& url, const GetOptions& options) const {
    bool body_failed = false;
    auto response = follow(url, options, body_failed);
    if (!response && !body_failed && options.request_context)
        return fail(std::move(response.error()).wrap(options.request_context()));
    return response;
}

Result<Response> HttpClient::follow(const std::string& url, const GetOptions& options, bool& body_failed) const {
    std::string current = url;
    const auto origin = url_authority(url);
    for (int hop = 0;; ++hop) {
        if (!options.plain_http_anywhere) VESK_TRY_STATUS(check_update_url(current));
        std::string redirect;
        VESK_TRY(auto response, get_once(current, token_, options, redirect, body_failed));
        if (redirect.empty()) return response;
        if (hop == max_redirects) return fail(fmt::format("more than {} redirects", max_redirects));
        // The token is for the update host only: it is never sent elsewhere.
        if (token_ && url_authority(redirect) != origin)
            return fail(fmt::format("refusing redirect to another host ({}) with the update token", redirect));
        log::get(log_module)->info("following redirect from={} to={}", current, redirect);
        current = std::move(redirect);
    }
}

}  // namespace vesk::update
