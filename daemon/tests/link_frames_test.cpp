// The link's own WebSocket frames: what another daemon sends is cut into
// the same messages however the reads split or join its bytes, with pings
// and fragments between them; what the link sends is what a WebSocket
// server reads. Then a scripted daemon that splits, joins and pings shows
// the link handing every answer over whole, in order, and answering each
// ping through its one writer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "daemon/cluster/link_frames.hpp"
#include "daemon/cluster/peer_link.hpp"

namespace vesk::daemon::cluster {
namespace {

using namespace std::chrono_literals;
namespace lf = link_frames;
using lf::Opcode;

// A frame as a server sends it (unmasked); `fin` false leaves the message open.
std::string server_frame(Opcode op, std::string_view payload, bool fin = true) {
    std::string out;
    out += static_cast<char>((fin ? 0x80 : 0) | static_cast<int>(op));
    auto n = payload.size();
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n <= 0xFFFF) {
        out += static_cast<char>(126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(127);
        for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF);
    }
    out.append(payload);
    return out;
}

// A client's frame read back as a server reads it.
struct Unmasked {
    bool fin = false;
    Opcode op = Opcode::text;
    std::string payload;
    std::size_t size = 0;  // of the whole frame
};
std::optional<Unmasked> read_client_frame(std::string_view bytes) {
    if (bytes.size() < 2) return std::nullopt;
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if ((b(1) & 0x80) == 0) return std::nullopt;  // a client always masks
    std::uint64_t n = b(1) & 0x7F;
    std::size_t at = 2;
    if (n == 126) {
        if (bytes.size() < 4) return std::nullopt;
        n = (std::uint64_t{b(2)} << 8) | b(3);
        at = 4;
    } else if (n == 127) {
        if (bytes.size() < 10) return std::nullopt;
        n = 0;
        for (int i = 0; i < 8; ++i) n = (n << 8) | b(2 + i);
        at = 10;
    }
    if (bytes.size() < at + 4 + n) return std::nullopt;
    Unmasked out{.fin = (b(0) & 0x80) != 0, .op = static_cast<Opcode>(b(0) & 0x0F), .payload = {}, .size = at + 4 + n};
    for (std::size_t i = 0; i < n; ++i) out.payload += static_cast<char>(b(at + 4 + i) ^ b(at + i % 4));
    return out;
}

TEST(ClusterLinkFrames, AClientFrameIsMaskedAndReadsBackAtEveryLengthBoundary) {
    for (std::size_t n : {0, 1, 7, 8, 9, 125, 126, 127, 65535, 65536, 300000}) {
        std::string payload(n, '\0');
        for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<char>('a' + i % 26);
        auto frame = lf::client_frame(Opcode::binary, payload, 0x12345678u + static_cast<std::uint32_t>(n));
        auto back = read_client_frame(frame);
        ASSERT_TRUE(back) << n;
        EXPECT_TRUE(back->fin);
        EXPECT_EQ(back->op, Opcode::binary);
        EXPECT_EQ(back->size, frame.size()) << n;
        EXPECT_EQ(back->payload, payload) << n;
        if (n >= 8) EXPECT_EQ(frame.find(payload.substr(0, 8)), std::string::npos) << "sent unmasked, " << n;
    }
}

// What a daemon may send on a link: messages of each length form, control
// frames, a message in fragments with a ping between them, and its close.
struct Stream {
    std::string bytes;
    std::vector<lf::Frame> frames;
};
Stream daemon_stream() {
    Stream s;
    auto add = [&](Opcode op, std::string payload) {
        s.bytes += server_frame(op, payload);
        s.frames.push_back({op, std::move(payload)});
    };
    add(Opcode::text, R"({"type":"auth_result","success":true})");
    add(Opcode::text, "");
    add(Opcode::ping, "are you there");
    add(Opcode::text, std::string(300, 'm'));
    add(Opcode::binary, std::string(70000, 'b'));
    // In three pieces, a ping and a pong between them.
    s.bytes += server_frame(Opcode::text, "one ", false);
    s.bytes += server_frame(Opcode::ping, "between");
    s.bytes += server_frame(Opcode::continuation, std::string(2000, '2'), false);
    s.bytes += server_frame(Opcode::pong, "");
    s.bytes += server_frame(Opcode::continuation, " three");
    s.frames.push_back({Opcode::ping, "between"});
    s.frames.push_back({Opcode::pong, ""});
    s.frames.push_back({Opcode::text, "one " + std::string(2000, '2') + " three"});
    add(Opcode::text, R"({"type":"os_user_list","users":[]})");
    add(Opcode::close, std::string("\x03\xe8", 2));
    return s;
}

TEST(ClusterLinkFrames, TheSameFramesComeOutHoweverTheReadsSplitOrJoinTheBytes) {
    const auto stream = daemon_stream();
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{125},
                              std::size_t{1536}, std::size_t{65536}, stream.bytes.size()}) {
        lf::Reader reader;
        std::vector<lf::Frame> got;
        for (std::size_t at = 0; at < stream.bytes.size();) {
            // A read fills some of the room offered, never more.
            char* into = reader.space(1);
            auto n = std::min({piece, stream.bytes.size() - at, reader.space_size()});
            ASSERT_GE(n, 1u);
            std::memcpy(into, stream.bytes.data() + at, n);
            reader.filled(n);
            at += n;
            lf::Frame f;
            for (;;) {
                auto whole = reader.next(f);
                ASSERT_TRUE(whole) << whole.error().message();
                if (!*whole) break;
                got.push_back(std::move(f));
            }
        }
        ASSERT_EQ(got.size(), stream.frames.size()) << "reads of " << piece;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].opcode, stream.frames[i].opcode) << "frame " << i << ", reads of " << piece;
            EXPECT_EQ(got[i].payload, stream.frames[i].payload) << "frame " << i << ", reads of " << piece;
        }
    }
}

TEST(ClusterLinkFrames, BytesNoServerMaySendEndTheLink) {
    std::string masked = server_frame(Opcode::text, "x");
    masked[1] = static_cast<char>(masked[1] | 0x80);
    masked.insert(2, "\0\0\0\0", 4);
    std::string reserved = server_frame(Opcode::text, "x");
    reserved[0] = static_cast<char>(reserved[0] | 0x40);
    struct Case {
        const char* what;
        std::string bytes;
        std::size_t max = lf::message_max_bytes;
    };
    const std::vector<Case> cases = {
        {"a masked frame", masked},
        {"reserved bits", reserved},
        {"an unknown opcode", std::string("\x83\x00", 2)},
        {"a continuation of nothing", server_frame(Opcode::continuation, "x")},
        {"a message begun inside another", server_frame(Opcode::text, "a", false) + server_frame(Opcode::text, "b")},
        {"a control frame in pieces", server_frame(Opcode::ping, "a", false)},
        {"a control frame over 125 bytes", server_frame(Opcode::ping, std::string(126, 'p'))},
        {"a frame over the largest message", server_frame(Opcode::text, std::string(101, 'x')), 100},
        {"fragments over the largest message",
         server_frame(Opcode::text, std::string(60, 'x'), false) + server_frame(Opcode::continuation, std::string(60, 'x')), 100},
    };
    for (const auto& c : cases) {
        lf::Reader reader(c.max);
        reader.append(c.bytes);
        lf::Frame f;
        auto whole = reader.next(f);
        EXPECT_FALSE(whole) << c.what;
    }
}

std::string accept_of(const std::string& key) {
    auto with = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(with.data()), with.size(), digest);
    std::string out(28, '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest, sizeof digest);
    return out;
}

std::string key_of(const std::string& request) {
    auto at = request.find("Sec-WebSocket-Key: ");
    if (at == std::string::npos) return {};
    at += std::strlen("Sec-WebSocket-Key: ");
    return request.substr(at, request.find("\r\n", at) - at);
}

TEST(ClusterLinkFrames, TheUpgradeIsTakenOnlyWithOurKeyAcceptedAndNoExtension) {
    auto upgrade = lf::upgrade_request("node-b", "/ws");
    EXPECT_EQ(upgrade.request.rfind("GET /ws HTTP/1.1\r\n", 0), 0u);
    EXPECT_EQ(upgrade.accept, accept_of(key_of(upgrade.request)));
    auto answer = [&](std::string status, std::string headers) {
        return "HTTP/1.1 " + status + "\r\n" + headers + "\r\n";
    };
    const std::string good = "upgrade: WebSocket\r\nConnection: upgrade\r\nSec-WebSocket-ACCEPT: " + upgrade.accept + "\r\n";
    struct Case {
        const char* what;
        std::string answer;
        bool taken;
    };
    const std::vector<Case> cases = {
        {"the right answer, names in any case", answer("101 Switching Protocols", good), true},
        {"another status", answer("400 Bad Request", good), false},
        {"another key", answer("101 Switching Protocols", "Upgrade: websocket\r\nSec-WebSocket-Accept: AAAA\r\n"), false},
        {"no upgrade", answer("101 Switching Protocols", "Sec-WebSocket-Accept: " + upgrade.accept + "\r\n"), false},
        {"an extension", answer("101 Switching Protocols", good + "Sec-WebSocket-Extensions: permessage-deflate\r\n"), false},
    };
    for (const auto& c : cases) {
        auto end = lf::upgrade_answer_end(c.answer + "\x81\x00");
        ASSERT_EQ(end, c.answer.size()) << c.what;
        EXPECT_EQ(static_cast<bool>(lf::check_upgrade_answer(c.answer, upgrade.accept)), c.taken) << c.what;
    }
    EXPECT_EQ(lf::upgrade_answer_end("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"), 0u);
}

// A daemon reduced to its frames: it takes the upgrade and the auth, then
// writes what the test gives it in the pieces given, each piece on its own
// (its socket sends at once), and reads back every frame the link sends.
class ScriptedDaemon {
public:
    ScriptedDaemon() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedDaemon() {
        stop();
        if (thread_.joinable()) thread_.join();
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

    // Written in these pieces, each after the one before has gone out.
    void send(const std::vector<std::string>& pieces) {
        wait_for([&] { return peer_ >= 0; });
        int one = 1;
        ::setsockopt(peer_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        for (const auto& p : pieces) {
            ASSERT_EQ(::send(peer_, p.data(), p.size(), MSG_NOSIGNAL), static_cast<ssize_t>(p.size()));
            // Each piece its own segment, read on its own as a rule (never relied on).
            std::this_thread::sleep_for(5ms);
        }
    }
    // Until a frame the link sent satisfies `test`; false when the link closed first.
    template <class Test>
    bool wait_for_frame(Test test) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] {
            for (const auto& f : frames_) {
                if (test(f)) return true;
            }
            return ended_;
        });
        for (const auto& f : frames_) {
            if (test(f)) return true;
        }
        return false;
    }
    std::vector<Unmasked> frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    bool unreadable() {
        std::lock_guard lock(mutex_);
        return unreadable_;
    }
    void stop() {
        std::lock_guard lock(mutex_);
        if (peer_ >= 0) ::shutdown(peer_, SHUT_RDWR);
        ended_ = true;
        changed_.notify_all();
    }

private:
    template <class Test>
    void wait_for(Test test) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, test);
    }

    void serve() {
        int peer = ::accept(listener_, nullptr, nullptr);
        if (peer < 0) return;
        std::string in;
        char chunk[65536];
        auto more = [&] {
            auto n = ::recv(peer, chunk, sizeof chunk, 0);
            if (n <= 0) return false;
            in.append(chunk, static_cast<std::size_t>(n));
            return true;
        };
        while (in.find("\r\n\r\n") == std::string::npos) {
            if (!more()) return end(peer);
        }
        auto head = in.substr(0, in.find("\r\n\r\n") + 4);
        in.erase(0, head.size());
        auto answer = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
                      accept_of(key_of(head)) + "\r\n\r\n" +
                      server_frame(Opcode::text, R"({"type":"auth_result","success":true,"message":null})");
        ::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL);
        {
            std::lock_guard lock(mutex_);
            peer_ = peer;
            changed_.notify_all();
        }
        for (;;) {
            while (auto f = read_client_frame(in)) {
                in.erase(0, f->size);
                std::lock_guard lock(mutex_);
                frames_.push_back(std::move(*f));
                changed_.notify_all();
            }
            if (in.size() >= 2 && (static_cast<unsigned char>(in[1]) & 0x80) == 0) {
                std::lock_guard lock(mutex_);
                unreadable_ = true;
            }
            if (!more()) break;
        }
        end(peer);
    }
    void end(int peer) {
        std::lock_guard lock(mutex_);
        ended_ = true;
        changed_.notify_all();
        if (peer >= 0) ::close(peer);
        peer_ = -2;
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    int peer_ = -1;
    std::vector<Unmasked> frames_;
    bool ended_ = false;
    bool unreadable_ = false;
};

// What the link handed over, in order.
struct Heard {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<bool, std::string>> messages;
    bool closed = false;

    void add(bool binary, std::string data) {
        std::lock_guard lock(mutex);
        messages.emplace_back(binary, std::move(data));
        changed.notify_all();
    }
    void close() {
        std::lock_guard lock(mutex);
        closed = true;
        changed.notify_all();
    }
    bool wait_for(std::size_t n) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return messages.size() >= n || closed; });
        return messages.size() >= n;
    }
};

TEST(ClusterLinkFrames, AnswersSplitJoinedLargeAndPingedBetweenAreHandedOverWholeInOrder) {
    ScriptedDaemon daemon;
    Heard heard;
    auto link = PeerLink::open(
        "127.0.0.1", daemon.port(), "scripted-token", [&](bool binary, std::string data) { heard.add(binary, std::move(data)); },
        [&] { heard.close(); });
    ASSERT_TRUE(link) << link.error().message();
    ASSERT_TRUE(daemon.wait_for_frame([](const Unmasked& f) { return f.payload.find("\"auth\"") != std::string::npos; }));

    const std::string first = R"({"type":"os_user_list","request":1})";
    const std::string second = R"({"type":"os_user_list","request":2})";
    const std::string large(3 * 1024 * 1024 + 17, 'L');
    auto split = server_frame(Opcode::text, first);
    auto large_frame = server_frame(Opcode::binary, large);
    auto joined = server_frame(Opcode::text, second) + server_frame(Opcode::ping, "ping between") +
                  server_frame(Opcode::text, R"({"type":"third"})");
    daemon.send({
        split.substr(0, 1),
        split.substr(1, 5),
        split.substr(6),
        // a header split from its length, then the payload in two
        large_frame.substr(0, 3),
        large_frame.substr(3, 100000),
        large_frame.substr(100003),
        joined,
        server_frame(Opcode::text, "in ", false) + server_frame(Opcode::ping, "inside"),
        server_frame(Opcode::continuation, "pieces"),
    });
    ASSERT_TRUE(heard.wait_for(5));
    {
        std::lock_guard lock(heard.mutex);
        ASSERT_EQ(heard.messages.size(), 5u);
        EXPECT_EQ(heard.messages[0], std::make_pair(false, first));
        EXPECT_TRUE(heard.messages[1].first);
        EXPECT_EQ(heard.messages[1].second.size(), large.size());
        EXPECT_EQ(heard.messages[1].second, large);
        EXPECT_EQ(heard.messages[2], std::make_pair(false, second));
        EXPECT_EQ(heard.messages[3], std::make_pair(false, std::string(R"({"type":"third"})")));
        EXPECT_EQ(heard.messages[4], std::make_pair(false, std::string("in pieces")));
    }
    for (std::string ping : {"ping between", "inside"}) {
        EXPECT_TRUE(daemon.wait_for_frame([&](const Unmasked& f) { return f.op == Opcode::pong && f.payload == ping; }))
            << ping;
    }

    // Messages sent while pings are answered arrive whole, each its own frame.
    constexpr int sends = 50;
    std::vector<std::string> pings;
    for (int i = 0; i < sends; ++i) pings.push_back(server_frame(Opcode::ping, fmt::format("p{}", i)));
    std::thread pinger([&] { daemon.send(pings); });
    const std::string request = R"({"type":"list_sessions","padding":")" + std::string(200 * 1024, 'x') + "\"}";
    for (int i = 0; i < sends; ++i) ASSERT_TRUE((*link)->send(request + std::to_string(i)));
    pinger.join();
    EXPECT_TRUE(daemon.wait_for_frame([&](const Unmasked& f) { return f.op == Opcode::pong && f.payload == "p49"; }));
    EXPECT_TRUE(daemon.wait_for_frame([&](const Unmasked& f) {
        return f.op == Opcode::text && f.payload == request + std::to_string(sends - 1);
    }));
    int texts = 0, pongs = 0;
    for (const auto& f : daemon.frames()) {
        EXPECT_TRUE(f.fin);
        if (f.op == Opcode::text && f.payload.rfind(request, 0) == 0) {
            EXPECT_EQ(f.payload, request + std::to_string(texts));
            ++texts;
        }
        if (f.op == Opcode::pong) ++pongs;
    }
    EXPECT_EQ(texts, sends);
    EXPECT_EQ(pongs, sends + 2);
    EXPECT_FALSE(daemon.unreadable());

    // Its close is answered, and the link ends.
    daemon.send({server_frame(Opcode::close, std::string("\x03\xe9", 2))});
    EXPECT_TRUE(daemon.wait_for_frame([](const Unmasked& f) { return f.op == Opcode::close && f.payload == "\x03\xe9"; }));
    daemon.stop();
    std::unique_lock lock(heard.mutex);
    heard.changed.wait(lock, [&] { return heard.closed; });
    lock.unlock();
    EXPECT_FALSE((*link)->open());
}

}  // namespace
}  // namespace vesk::daemon::cluster
