// One address at a time: does something listen, and is it a daemon? First a
// bare TCP connection, then the WebSocket `auth` exchange every daemon
// answers, then (for daemons that serve only TLS) a GET of /identify.
// Plain sockets with poll: a sweep opens hundreds of connections at once
// from one thread.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <future>
#include <set>

#include <openssl/ssl.h>

#include "discovery/discovery.hpp"

namespace vesk::discovery {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : fd_(fd) {}
    Socket(Socket&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Socket& operator=(Socket&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    ~Socket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// "host:port" split at the last colon; an IPv6 host may come in brackets.
std::optional<std::pair<std::string, std::string>> split_address(const std::string& address) {
    auto colon = address.rfind(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string host = address.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return std::pair{host, address.substr(colon + 1)};
}

std::optional<sockaddr_storage> resolve(const std::string& host, const std::string& port, socklen_t& length) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || !list) return std::nullopt;
    sockaddr_storage out{};
    std::memcpy(&out, list->ai_addr, list->ai_addrlen);
    length = list->ai_addrlen;
    ::freeaddrinfo(list);
    return out;
}

// A connection started without waiting; -1 when it cannot even start.
Socket start_connect(const sockaddr_storage& to, socklen_t length) {
    Socket s(::socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!s) return s;
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&to), length) != 0 && errno != EINPROGRESS) return {};
    return s;
}

bool connected(int fd) {
    int error = 0;
    socklen_t len = sizeof error;
    return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) == 0 && error == 0;
}

Socket connect_within(const std::string& address, milliseconds limit) {
    auto parts = split_address(address);
    if (!parts) return {};
    socklen_t length = 0;
    auto to = resolve(parts->first, parts->second, length);
    if (!to) return {};
    auto s = start_connect(*to, length);
    if (!s) return s;
    pollfd p{s.fd(), POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1 || !connected(s.fd())) return {};
    return s;
}

int left_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool send_all(int fd, std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, left_ms(deadline)) != 1) return false;
        auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads more bytes onto `into`; false at the deadline, the end or an error.
bool read_more(int fd, std::string& into, Clock::time_point deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, left_ms(deadline)) != 1) return false;
    std::array<char, 4096> buffer;
    auto n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return false;
    into.append(buffer.data(), static_cast<std::size_t>(n));
    return true;
}

bool read_exactly(int fd, std::string& into, std::size_t count, Clock::time_point deadline) {
    while (into.size() < count)
        if (!read_more(fd, into, deadline)) return false;
    return true;
}

// The probe's one `auth`, members in the order daemons expect them.
constexpr std::string_view auth_request =
    R"({"type":"auth","token":"","client_name":null,"prefer_leader":false,"client_kind":null})";

std::string masked_text_frame(std::string_view payload) {
    std::string frame;
    frame.push_back(static_cast<char>(0x81));
    frame.push_back(static_cast<char>(0x80 | payload.size()));  // the request is shorter than 126 bytes
    const std::array<unsigned char, 4> mask{0x37, 0xfa, 0x21, 0x3d};
    for (auto m : mask) frame.push_back(static_cast<char>(m));
    for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    return frame;
}

std::optional<std::string> text_member(const json::Value& object, std::string_view name) {
    const auto* v = json::find_member(object, name);
    const auto* s = v ? v->get<std::string>() : nullptr;
    return s ? std::optional(*s) : std::nullopt;
}

// The WebSocket step: the daemon's answer to `auth`, or none.
std::optional<DiscoveryProbe> websocket_probe(const std::string& address) {
    auto s = connect_within(address, websocket_limit);
    if (!s) return std::nullopt;
    auto opened_by = Clock::now() + websocket_limit;
    std::string request = "GET /ws HTTP/1.1\r\nHost: " + address +
                          "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: dmVzay1kaXNjb3Zlcnk=\r\n"
                          "Sec-WebSocket-Version: 13\r\n\r\n";
    if (!send_all(s.fd(), request, opened_by)) return std::nullopt;
    std::string in;
    std::size_t end;
    while ((end = in.find("\r\n\r\n")) == std::string::npos)
        if (!read_more(s.fd(), in, opened_by)) return std::nullopt;
    if (in.compare(0, 12, "HTTP/1.1 101") != 0) return std::nullopt;
    in.erase(0, end + 4);
    auto reply_by = Clock::now() + reply_limit;
    send_all(s.fd(), masked_text_frame(auth_request), reply_by);
    auto close_frame = [&] { send_all(s.fd(), std::string("\x88\x80\0\0\0\0", 6), Clock::now() + milliseconds(200)); };
    if (!read_exactly(s.fd(), in, 2, reply_by)) return std::nullopt;
    auto b0 = static_cast<unsigned char>(in[0]);
    auto b1 = static_cast<unsigned char>(in[1]);
    std::size_t header = 2;
    std::uint64_t length = b1 & 0x7f;
    if (length == 126 || length == 127) {
        std::size_t extra = length == 126 ? 2 : 8;
        if (!read_exactly(s.fd(), in, 2 + extra, reply_by)) return std::nullopt;
        length = 0;
        for (std::size_t i = 0; i < extra; ++i) length = (length << 8) | static_cast<unsigned char>(in[2 + i]);
        header += extra;
    }
    if ((b1 & 0x80) || (b0 & 0x0f) != 0x1 || length > (1u << 20)) {
        close_frame();
        return std::nullopt;
    }
    if (!read_exactly(s.fd(), in, header + length, reply_by)) return std::nullopt;
    close_frame();
    auto message = json::parse(std::string_view(in).substr(header, length));
    if (!message || text_member(*message, "type") != "auth_result") return std::nullopt;
    return DiscoveryProbe{text_member(*message, "daemon_version"), text_member(*message, "node_name"), true, true};
}

// The identify step over TLS; any certificate is taken, as only the name
// and version are read and nothing is sent but the request.
std::optional<json::Value> identify(const std::string& address) {
    auto s = connect_within(address, identify_limit);
    if (!s) return std::nullopt;
    auto deadline = Clock::now() + identify_limit;
    std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    if (!context) return std::nullopt;
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), SSL_free);
    if (!ssl) return std::nullopt;
    SSL_set_fd(ssl.get(), s.fd());
    auto wait_for = [&](int result) {
        int e = SSL_get_error(ssl.get(), result);
        pollfd p{s.fd(), static_cast<short>(e == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
        return (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) && ::poll(&p, 1, left_ms(deadline)) == 1;
    };
    for (int r; (r = SSL_connect(ssl.get())) != 1;)
        if (!wait_for(r)) return std::nullopt;
    std::string request = "GET /identify HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n\r\n";
    for (int r; (r = SSL_write(ssl.get(), request.data(), static_cast<int>(request.size()))) <= 0;)
        if (!wait_for(r)) return std::nullopt;
    std::string response;
    std::array<char, 4096> buffer;
    for (;;) {
        int r = SSL_read(ssl.get(), buffer.data(), static_cast<int>(buffer.size()));
        if (r > 0) {
            response.append(buffer.data(), static_cast<std::size_t>(r));
            if (response.size() > (1u << 20)) return std::nullopt;
            continue;
        }
        if (SSL_get_error(ssl.get(), r) == SSL_ERROR_ZERO_RETURN || !wait_for(r)) break;
    }
    auto end = response.find("\r\n\r\n");
    if (end == std::string::npos || response.size() < 12 || response.compare(0, 5, "HTTP/") != 0) return std::nullopt;
    auto status = response.substr(response.find(' ') + 1, 3);
    if (status.empty() || status[0] != '2') return std::nullopt;
    auto body = std::string_view(response).substr(end + 4);
    // A chunked body: the first chunk holds the whole small answer.
    if (response.substr(0, end).find("chunked") != std::string::npos) {
        auto line = body.find("\r\n");
        if (line != std::string_view::npos) body = body.substr(line + 2, std::stoul(std::string(body.substr(0, line)), nullptr, 16));
    }
    auto parsed = json::parse(body);
    if (!parsed) return std::nullopt;
    return *parsed;
}

DiscoveredNode node_of(const std::string& address, const DiscoveryProbe& p, const std::string& source,
                       const std::optional<std::string>& hostname) {
    return DiscoveredNode{address, hostname, p.reachable, p.is_vesk_daemon, p.daemon_version, p.display_name, source};
}

}  // namespace

DiscoveryProbe probe_discovery_candidate(const std::string& address) {
    if (!connect_within(address, tcp_limit)) return {};
    if (auto answered = websocket_probe(address)) return *answered;
    auto body = identify(address);
    if (!body) return DiscoveryProbe{.reachable = true};
    auto nonempty = [&](std::string_view name) {
        auto text = text_member(*body, name);
        return text && !text->empty() ? text : std::nullopt;
    };
    return DiscoveryProbe{nonempty("version"), nonempty("name"), true, true};
}

std::vector<std::string> open_addresses(const std::vector<std::string>& addresses, milliseconds limit) {
    std::vector<Socket> sockets;
    std::vector<std::size_t> of;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        auto parts = split_address(addresses[i]);
        if (!parts) continue;
        socklen_t length = 0;
        auto to = resolve(parts->first, parts->second, length);
        if (!to) continue;
        auto s = start_connect(*to, length);
        if (!s) continue;
        of.push_back(i);
        sockets.push_back(std::move(s));
    }
    auto deadline = Clock::now() + limit;
    std::vector<bool> open(addresses.size(), false);
    std::vector<bool> done(sockets.size(), false);
    for (std::size_t left = sockets.size(); left > 0;) {
        std::vector<pollfd> waiting;
        std::vector<std::size_t> index;
        for (std::size_t i = 0; i < sockets.size(); ++i)
            if (!done[i]) waiting.push_back({sockets[i].fd(), POLLOUT, 0}), index.push_back(i);
        int ms = left_ms(deadline);
        if (ms == 0 || ::poll(waiting.data(), waiting.size(), ms) <= 0) break;
        for (std::size_t k = 0; k < waiting.size(); ++k) {
            if (!waiting[k].revents) continue;
            done[index[k]] = true;
            --left;
            if (connected(waiting[k].fd)) open[of[index[k]]] = true;
        }
    }
    std::vector<std::string> out;
    for (std::size_t i = 0; i < addresses.size(); ++i)
        if (open[i]) out.push_back(addresses[i]);
    return out;
}

std::vector<DiscoveredNode> probe_host_ports(const std::string& host, const std::string& source,
                                             const std::optional<std::string>& hostname) {
    std::vector<std::string> addresses;
    for (unsigned p = sweep_first_port; p <= sweep_last_port; ++p) addresses.push_back(host + ":" + std::to_string(p));
    std::vector<std::future<DiscoveredNode>> probes;
    for (const auto& address : open_addresses(addresses, port_check_limit)) {
        probes.push_back(std::async(std::launch::async, [address, source, hostname] {
            return node_of(address, probe_discovery_candidate(address), source, hostname);
        }));
    }
    std::vector<DiscoveredNode> out;
    for (auto& p : probes) out.push_back(p.get());
    return out;
}

std::vector<DiscoveredNode> probe_docker_container(const std::vector<std::string>& published, const std::string& name,
                                                   const std::optional<std::string>& container_address) {
    std::set<std::string> seen;
    std::vector<DiscoveredNode> out;
    for (const auto& address : published) {
        seen.insert(address);
        out.push_back(node_of(address, probe_discovery_candidate(address), "docker", name));
    }
    if (container_address)
        for (auto& n : probe_host_ports(*container_address, "docker", name))
            if (!seen.contains(n.address)) out.push_back(std::move(n));
    return out;
}

std::vector<DiscoveredNode> probe_subnet_hosts(const std::vector<std::string>& addresses) {
    std::vector<std::future<DiscoveredNode>> probes;
    for (const auto& address : open_addresses(addresses, subnet_check_limit))
        probes.push_back(std::async(std::launch::async, [address] {
            return node_of(address, probe_discovery_candidate(address), "subnet", std::nullopt);
        }));
    std::vector<DiscoveredNode> out;
    for (auto& p : probes) out.push_back(p.get());
    return out;
}

}  // namespace vesk::discovery

namespace vesk::discovery {

std::optional<std::string> http_get_body(const std::string& address, const std::string& host, const std::string& path,
                                         milliseconds limit) {
    auto deadline = Clock::now() + limit;
    auto s = connect_within(address, limit);
    if (!s) return std::nullopt;
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n";
    if (!send_all(s.fd(), request, deadline)) return std::nullopt;
    std::string response;
    while (read_more(s.fd(), response, deadline)) {
        if (response.size() > (16u << 20)) return std::nullopt;
    }
    auto end = response.find("\r\n\r\n");
    if (end == std::string::npos) return std::nullopt;
    std::string body = response.substr(end + 4);
    if (response.substr(0, end).find("chunked") == std::string::npos) return body;
    // Chunks joined.
    std::string joined;
    for (std::size_t at = 0;;) {
        auto line = body.find("\r\n", at);
        if (line == std::string::npos) break;
        std::size_t size = std::strtoul(body.substr(at, line - at).c_str(), nullptr, 16);
        if (size == 0 || line + 2 + size > body.size()) break;
        joined += body.substr(line + 2, size);
        at = line + 2 + size + 2;
    }
    return joined;
}

}  // namespace vesk::discovery
