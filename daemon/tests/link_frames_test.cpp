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
#include "daemon/testing/ws_client.hpp"
#include "util/env.hpp"
#include "util/testing/support.hpp"

namespace vesk::daemon::cluster {
namespace {

using namespace std::chrono_literals;
namespace lf = link_frames;
using lf::Opcode;

// A frame as a server sends it (unmasked); `fin` false leaves the message open.
std::string plain_frame(Opcode op, std::string_view payload, bool fin = true, std::optional<std::uint32_t> mask = {}) {
    std::string out;
    out += static_cast<char>((fin ? 0x80 : 0) | static_cast<int>(op));
    auto n = payload.size();
    const char masked = mask ? static_cast<char>(0x80) : 0;
    if (n < 126) {
        out += static_cast<char>(masked | static_cast<char>(n));
    } else if (n <= 0xFFFF) {
        out += static_cast<char>(masked | 126);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(masked | 127);
        for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF);
    }
    if (!mask) return out.append(payload);
    const unsigned char key[4] = {static_cast<unsigned char>(*mask >> 24), static_cast<unsigned char>(*mask >> 16),
                                  static_cast<unsigned char>(*mask >> 8), static_cast<unsigned char>(*mask)};
    out.append(reinterpret_cast<const char*>(key), 4);
    for (std::size_t i = 0; i < n; ++i) out += static_cast<char>(static_cast<unsigned char>(payload[i]) ^ key[i % 4]);
    return out;
}

// A frame as the given end sends it: a server's plain, a client's masked.
std::string frame_from(lf::Sender sender, Opcode op, std::string_view payload, bool fin = true) {
    static std::uint32_t mask = 0x9abcdef0u;
    if (sender == lf::Sender::server) return plain_frame(op, payload, fin);
    return plain_frame(op, payload, fin, ++mask);
}

// A daemon's frame by the library: the same bytes as the reference above.
std::string daemon_frame(Opcode op, std::string_view payload, bool fin = true) {
    auto frame = lf::server_frame(op, payload, fin);
    EXPECT_EQ(frame, plain_frame(op, payload, fin));
    return frame;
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
        if (n >= 8) {
            EXPECT_EQ(frame.find(payload.substr(0, 8)), std::string::npos) << "sent unmasked, " << n;
        }
    }
}

// What a daemon may send on a link: messages of each length form, control
// frames, a message in fragments with a ping between them, and its close.
struct Stream {
    std::string bytes;
    std::vector<lf::Frame> frames;
};
Stream peer_stream(lf::Sender sender) {
    Stream s;
    auto frame = [&](Opcode op, std::string_view payload, bool fin = true) { return frame_from(sender, op, payload, fin); };
    auto add = [&](Opcode op, std::string payload) {
        s.bytes += frame(op, payload);
        s.frames.push_back({op, std::move(payload)});
    };
    add(Opcode::text, R"({"type":"auth_result","success":true})");
    add(Opcode::text, "");
    add(Opcode::ping, "are you there");
    add(Opcode::text, std::string(300, 'm'));
    add(Opcode::binary, std::string(70000, 'b'));
    // In three pieces, a ping and a pong between them.
    s.bytes += frame(Opcode::text, "one ", false);
    s.bytes += frame(Opcode::ping, "between");
    s.bytes += frame(Opcode::continuation, std::string(2000, '2'), false);
    s.bytes += frame(Opcode::pong, "");
    s.bytes += frame(Opcode::continuation, " three");
    s.frames.push_back({Opcode::ping, "between"});
    s.frames.push_back({Opcode::pong, ""});
    s.frames.push_back({Opcode::text, "one " + std::string(2000, '2') + " three"});
    add(Opcode::text, R"({"type":"os_user_list","users":[]})");
    add(Opcode::close, std::string("\x03\xe8", 2));
    return s;
}

// Either end's frames: the link reads a serving daemon's, the serving daemon a link's.
TEST(ClusterLinkFrames, TheSameFramesComeOutHoweverTheReadsSplitOrJoinTheBytes) {
  for (auto sender : {lf::Sender::server, lf::Sender::client}) {
    SCOPED_TRACE(sender == lf::Sender::server ? "a server's frames" : "a client's frames");
    const auto stream = peer_stream(sender);
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{125},
                              std::size_t{1536}, std::size_t{65536}, stream.bytes.size()}) {
        lf::Reader reader(lf::message_max_bytes, sender);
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
}

TEST(ClusterLinkFrames, BytesNoServerMaySendEndTheLink) {
    std::string masked = daemon_frame(Opcode::text, "x");
    masked[1] = static_cast<char>(masked[1] | 0x80);
    masked.insert(2, "\0\0\0\0", 4);
    std::string reserved = daemon_frame(Opcode::text, "x");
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
        {"a continuation of nothing", daemon_frame(Opcode::continuation, "x")},
        {"a message begun inside another", daemon_frame(Opcode::text, "a", false) + daemon_frame(Opcode::text, "b")},
        {"a control frame in pieces", daemon_frame(Opcode::ping, "a", false)},
        {"a control frame over 125 bytes", daemon_frame(Opcode::ping, std::string(126, 'p'))},
        {"a frame over the largest message", daemon_frame(Opcode::text, std::string(101, 'x')), 100},
        {"fragments over the largest message",
         daemon_frame(Opcode::text, std::string(60, 'x'), false) + daemon_frame(Opcode::continuation, std::string(60, 'x')), 100},
    };
    for (const auto& c : cases) {
        lf::Reader reader(c.max);
        reader.append(c.bytes);
        lf::Frame f;
        auto whole = reader.next(f);
        EXPECT_FALSE(whole) << c.what;
    }
}

// What a serving daemon reads from a link: the same faults, masked as a
// client's frames are, and an unmasked frame; each with the close code that
// answers it.
TEST(ClusterLinkFrames, BytesNoClientMaySendEndItsConnectionWithTheirCloseCode) {
    using lf::Sender;
    auto masked = [](Opcode op, std::string_view payload, bool fin = true) { return frame_from(Sender::client, op, payload, fin); };
    std::string reserved = masked(Opcode::text, "x");
    reserved[0] = static_cast<char>(reserved[0] | 0x20);
    struct Case {
        const char* what;
        std::string bytes;
        std::uint16_t code;
        std::size_t max = lf::message_max_bytes;
    };
    const std::vector<Case> cases = {
        {"an unmasked frame", plain_frame(Opcode::text, "x"), lf::close_protocol_error},
        {"reserved bits", reserved, lf::close_protocol_error},
        {"an unknown opcode", std::string("\x8B\x80\0\0\0\0", 6), lf::close_protocol_error},
        {"a continuation of nothing", masked(Opcode::continuation, "x"), lf::close_protocol_error},
        {"a message begun inside another", masked(Opcode::text, "a", false) + masked(Opcode::text, "b"), lf::close_protocol_error},
        {"a control frame in pieces", masked(Opcode::ping, "a", false), lf::close_protocol_error},
        {"a control frame over 125 bytes", masked(Opcode::ping, std::string(126, 'p')), lf::close_protocol_error},
        {"a frame over the largest message", masked(Opcode::text, std::string(101, 'x')), lf::close_too_big, 100},
        {"fragments over the largest message",
         masked(Opcode::text, std::string(60, 'x'), false) + masked(Opcode::continuation, std::string(60, 'x')), lf::close_too_big, 100},
    };
    for (const auto& c : cases) {
        lf::Reader reader(c.max, Sender::client);
        reader.append(c.bytes);
        lf::Frame f;
        auto whole = reader.next(f);
        EXPECT_FALSE(whole) << c.what;
        EXPECT_EQ(reader.fault_code(), c.code) << c.what;
    }
}

TEST(ClusterLinkFrames, AServerFrameIsPlainAndReadsBackAtEveryLengthBoundary) {
    for (std::size_t n : {0, 1, 125, 126, 127, 65535, 65536, 300000}) {
        std::string payload(n, '\0');
        for (std::size_t i = 0; i < n; ++i) payload[i] = static_cast<char>('a' + i % 26);
        for (bool fin : {true, false}) {
            auto frame = lf::server_frame(Opcode::text, payload, fin);
            EXPECT_EQ(frame, plain_frame(Opcode::text, payload, fin)) << n;
            EXPECT_EQ(lf::server_frame_header(Opcode::text, n, fin) + payload, frame) << n;
        }
        lf::Reader reader;
        reader.append(lf::server_frame(Opcode::binary, payload));
        lf::Frame f;
        auto whole = reader.next(f);
        ASSERT_TRUE(whole && *whole) << n;
        EXPECT_EQ(f.opcode, Opcode::binary);
        EXPECT_EQ(f.payload, payload) << n;
    }
}

TEST(ClusterLinkFrames, TheUpgradeAnswerAcceptsTheKeyAsTheProtocolSays) {
    // The protocol's own example.
    EXPECT_EQ(lf::accept_of_key("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    auto upgrade = lf::upgrade_request("node-b", "/ws");
    auto at = upgrade.request.find("Sec-WebSocket-Key: ") + std::strlen("Sec-WebSocket-Key: ");
    EXPECT_EQ(lf::accept_of_key(upgrade.request.substr(at, upgrade.request.find("\r\n", at) - at)), upgrade.accept);
}

TEST(ClusterLinkFrames, TextIsTakenOnlyAsWellFormedUtf8) {
    struct Case {
        const char* what;
        std::string text;
        bool valid;
    };
    const std::vector<Case> cases = {
        {"empty", "", true},
        {"ASCII longer than eight bytes", R"({"type":"list_os_users","node_id":"b"})", true},
        {"two, three and four bytes", "\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 and more ASCII after", true},
        {"the last character there is", "\xF4\x8F\xBF\xBF", true},
        {"a lone continuation byte", "abc\x80", false},
        {"an overlong slash", "\xC0\xAF", false},
        {"an overlong three-byte form", "\xE0\x80\xAF", false},
        {"a surrogate", "\xED\xA0\x80", false},
        {"past U+10FFFF", "\xF4\x90\x80\x80", false},
        {"cut short at the end", "a\xE2\x82", false},
        {"cut short before ASCII", "\xE2\x82" "abcdefghij", false},
        {"a byte no character begins with", "\xFF", false},
        {"an invalid byte after eight of ASCII", "abcdefgh\xC3", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.text), c.valid) << c.what;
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
                      daemon_frame(Opcode::text, R"({"type":"auth_result","success":true,"message":null})");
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
    auto split = daemon_frame(Opcode::text, first);
    auto large_frame = daemon_frame(Opcode::binary, large);
    auto joined = daemon_frame(Opcode::text, second) + daemon_frame(Opcode::ping, "ping between") +
                  daemon_frame(Opcode::text, R"({"type":"third"})");
    daemon.send({
        split.substr(0, 1),
        split.substr(1, 5),
        split.substr(6),
        // a header split from its length, then the payload in two
        large_frame.substr(0, 3),
        large_frame.substr(3, 100000),
        large_frame.substr(100003),
        joined,
        daemon_frame(Opcode::text, "in ", false) + daemon_frame(Opcode::ping, "inside"),
        daemon_frame(Opcode::continuation, "pieces"),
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
    for (int i = 0; i < sends; ++i) pings.push_back(daemon_frame(Opcode::ping, fmt::format("p{}", i)));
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
    daemon.send({daemon_frame(Opcode::close, std::string("\x03\xe9", 2))});
    EXPECT_TRUE(daemon.wait_for_frame([](const Unmasked& f) { return f.op == Opcode::close && f.payload == "\x03\xe9"; }));
    daemon.stop();
    std::unique_lock lock(heard.mutex);
    heard.changed.wait(lock, [&] { return heard.closed; });
    lock.unlock();
    EXPECT_FALSE((*link)->open());
}

// One connection to a real daemon, frame by frame, as a link makes it (its
// upgrade names veskd) or as another client does.
class RawPeer {
public:
    RawPeer(std::uint16_t port, bool as_link) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        auto upgrade = lf::upgrade_request("127.0.0.1", "/ws");
        if (!as_link) upgrade.request.replace(upgrade.request.find("User-Agent: veskd"), 17, "User-Agent: a test");
        send(upgrade.request);
        std::string in;
        while (lf::upgrade_answer_end(in) == 0 && more(in)) {
        }
        auto end = lf::upgrade_answer_end(in);
        answer = in.substr(0, end);
        upgraded = end > 0 && static_cast<bool>(lf::check_upgrade_answer(answer, upgrade.accept));
        reader_.append(std::string_view(in).substr(end));
    }
    ~RawPeer() {
        if (fd_ >= 0) ::close(fd_);
    }
    void send(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    void send_text(const std::string& text) { send(frame_from(lf::Sender::client, Opcode::text, text)); }
    // The next frame the daemon sends; none once it ended the connection (or sent what no server may).
    std::optional<lf::Frame> next() {
        for (;;) {
            lf::Frame f;
            auto whole = reader_.next(f);
            if (!whole) return std::nullopt;
            if (*whole) return f;
            char* into = reader_.space();
            auto n = ::recv(fd_, into, reader_.space_size(), 0);
            if (n <= 0) return std::nullopt;
            reader_.filled(static_cast<std::size_t>(n));
        }
    }
    // The next frame whose type (or opcode, for a control frame) is `kind`, past the pushes before it.
    std::optional<lf::Frame> next_of(Opcode op, std::string_view type = {}) {
        while (auto f = next()) {
            if (f->opcode == op && (type.empty() || f->payload.find(fmt::format(R"("type":"{}")", type)) != std::string::npos)) return f;
            if (f->opcode == Opcode::close) return std::nullopt;
        }
        return std::nullopt;
    }
    // Whether the daemon then closes the connection (what it sends before its end is read past).
    bool ends() {
        while (next()) {
        }
        char byte;
        return ::recv(fd_, &byte, 1, 0) <= 0;
    }

    std::string answer;
    bool upgraded = false;

private:
    bool more(std::string& in) {
        char chunk[4096];
        auto n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        in.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    int fd_ = -1;
    lf::Reader reader_;
};

std::uint16_t close_code_of(const lf::Frame& f) {
    if (f.payload.size() < 2) return 0;
    return static_cast<std::uint16_t>((static_cast<unsigned char>(f.payload[0]) << 8) | static_cast<unsigned char>(f.payload[1]));
}

// A daemon serves a link's connection with frame code of its own, and any
// other client's with Beast: both answer the same frames the same way, as
// a WebSocket server must.
TEST(ClusterLinkFrames, ADaemonServesALinkAsItServesAnyClient) {
    testing::Veskd veskd("raw-link-token");
    vesk::testing::TempDir folder;
    constexpr int entries = 1200;
    for (int i = 0; i < entries; ++i) std::filesystem::create_directory(folder / fmt::format("{:04}{}", i, std::string(200, 'f')));
    const std::string auth = R"({"type":"auth","token":"raw-link-token","client_name":"veskd peer","prefer_leader":false,"client_kind":null})";
    auto masked = [](Opcode op, std::string_view payload, bool fin = true) { return frame_from(lf::Sender::client, op, payload, fin); };
    for (bool as_link : {true, false}) {
        SCOPED_TRACE(as_link ? "as a link" : "as another client");
        {
            RawPeer peer(veskd.port(), as_link);
            ASSERT_TRUE(peer.upgraded) << peer.answer;
            EXPECT_NE(peer.answer.find("Server: veskd\r\n"), std::string::npos) << peer.answer;
            peer.send_text(auth);
            auto result = peer.next_of(Opcode::text, "auth_result");
            ASSERT_TRUE(result);
            EXPECT_NE(result->payload.find(R"("success":true)"), std::string::npos) << result->payload;
            // A request in three pieces with a ping between them: the pong first, then the answer.
            const std::string request = R"({"type":"list_os_users"})";
            peer.send(masked(Opcode::text, request.substr(0, 5), false) + masked(Opcode::ping, "between") +
                      masked(Opcode::continuation, request.substr(5, 7), false));
            peer.send(masked(Opcode::continuation, request.substr(12)));
            auto pong = peer.next_of(Opcode::pong);
            ASSERT_TRUE(pong);
            EXPECT_EQ(pong->payload, "between");
            EXPECT_TRUE(peer.next_of(Opcode::text, "os_user_list"));
            // A large request, and a large answer (written in frames small
            // enough for a ping to pass between), each come whole.
            peer.send_text(R"({"type":"keepalive","padding":")" + std::string(300 * 1024, 'x') + "\"}");
            EXPECT_TRUE(peer.next_of(Opcode::text, "keepalive_ack"));
            peer.send_text(fmt::format(R"({{"type":"list_directory","path":"{}"}})", folder.path().string()));
            auto listing = peer.next_of(Opcode::text, "directory_listing");
            ASSERT_TRUE(listing);
            EXPECT_GT(listing->payload.size(), 3 * 65 * 1024);
            EXPECT_NE(listing->payload.find(fmt::format("{:04}{}", entries - 1, std::string(200, 'f'))), std::string::npos);
        }
        struct Fault {
            const char* what;
            bool signed_in;  // sent after auth
            std::string bytes;
            std::uint16_t code;  // of the daemon's close
        };
        const std::vector<Fault> faults = {
            {"a close, echoed", true, masked(Opcode::close, std::string("\x03\xe8", 2)), 1000},
            {"a close with a code of its own, echoed", true, masked(Opcode::close, std::string("\x0f\xa0", 2) + "bye"), 4000},
            {"an unmasked frame", true, plain_frame(Opcode::text, R"({"type":"keepalive"})"), lf::close_protocol_error},
            {"text that is not UTF-8", true, masked(Opcode::text, "{\"type\":\"keepalive\",\"x\":\"\xC0\xAF\"}"), lf::close_invalid_text},
            {"a close whose reason is not UTF-8", true, masked(Opcode::close, std::string("\x03\xe8\xC0\xAF", 4)), lf::close_invalid_text},
            {"a close of one byte", true, masked(Opcode::close, "\x03"), lf::close_protocol_error},
            {"more than a client may send before auth", false, masked(Opcode::text, std::string(65 * 1024, 'x')), lf::close_too_big},
        };
        for (const auto& fault : faults) {
            RawPeer peer(veskd.port(), as_link);
            ASSERT_TRUE(peer.upgraded) << peer.answer;
            if (fault.signed_in) {
                peer.send_text(auth);
                ASSERT_TRUE(peer.next_of(Opcode::text, "auth_result")) << fault.what;
            }
            peer.send(fault.bytes);
            auto close = peer.next_of(Opcode::close);
            ASSERT_TRUE(close) << fault.what;
            EXPECT_EQ(close_code_of(*close), fault.code) << fault.what;
            EXPECT_TRUE(peer.ends()) << fault.what;
        }
    }
}

}  // namespace
}  // namespace vesk::daemon::cluster
