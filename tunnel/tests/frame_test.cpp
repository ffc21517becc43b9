#include "tunnel/frame.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tunnel/keys.hpp"
#include "tunnel/relay_wire.hpp"

namespace vesk::tunnel {
namespace {

using K = TunnelMessage::Kind;

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

TEST(TunnelFrame, WritesTheBytesOfEachKind) {
    struct Case {
        K kind;
        std::string data;
        std::string wire;
    } cases[] = {
        {K::text, "hi", bytes({0, 2, 0, 0, 0, 'h', 'i'})},
        {K::close, "ignored", bytes({4, 0, 0, 0, 0})},
        {K::ping, "", bytes({2, 0, 0, 0, 0})},
        {K::pong, bytes({1, 2}), bytes({3, 2, 0, 0, 0, 1, 2})},
        {K::binary, bytes({10, 11, 12}), bytes({1, 3, 0, 0, 0, 10, 11, 12})},
    };
    for (auto& c : cases) {
        auto out = encode_frame(TunnelMessage{c.kind, c.data});
        ASSERT_TRUE(std::holds_alternative<std::string>(out));
        EXPECT_EQ(std::get<std::string>(out), c.wire);
    }
}

// Feeds `wire` one byte at a time, then ends the stream.
struct ReadOutcome {
    std::vector<TunnelMessage> messages;
    std::optional<IoError> error;
};
ReadOutcome read_all(const std::string& wire) {
    FrameDecoder d;
    ReadOutcome out;
    for (std::size_t i = 0; i < wire.size() && !out.error;) {
        i += d.feed(std::string_view(wire).substr(i, 1));
        while (auto item = d.take()) {
            if (auto* e = std::get_if<IoError>(&*item)) {
                out.error = *e;
                break;
            }
            out.messages.push_back(std::get<TunnelMessage>(*item));
        }
        if (d.failed()) break;
    }
    if (!out.error) out.error = d.end_of_stream();
    return out;
}

TEST(TunnelFrame, ReadsAndRefusesAsTheFormatSays) {
    struct Case {
        const char* name;
        std::string wire;
        std::vector<TunnelMessage> messages;
        std::optional<std::string> error;
    } cases[] = {
        {"binary", bytes({1, 3, 0, 0, 0, 10, 11, 12}), {{K::binary, bytes({10, 11, 12})}}, {}},
        {"clean end after a frame", bytes({0, 1, 0, 0, 0, 'x'}), {{K::text, "x"}}, {}},
        {"end inside the length", bytes({0, 1, 0, 0}), {}, "early eof"},
        {"end inside the payload", bytes({0, 5, 0, 0, 0, 'a', 'b'}), {}, "tunnel frame truncated mid-payload"},
        {"over the limit", bytes({0, 1, 0, 0, 0x10, 'a'}), {}, "tunnel frame of 268435457 bytes exceeds limit"},
        {"unknown tag", bytes({7, 1, 0, 0, 0, 'a'}), {}, "unknown tunnel frame tag 7"},
        {"unknown tag cut short", bytes({7, 3, 0, 0, 0, 'a'}), {}, "tunnel frame truncated mid-payload"},
        {"close with payload", bytes({4, 2, 0, 0, 0, 9, 9}), {{K::close, ""}}, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto out = read_all(c.wire);
        EXPECT_EQ(out.messages, c.messages);
        if (c.error) {
            ASSERT_TRUE(out.error.has_value());
            EXPECT_EQ(out.error->message, *c.error);
        } else {
            EXPECT_FALSE(out.error.has_value()) << out.error->message;
        }
    }
}

TEST(TunnelFrame, BadUtf8TextIsInvalidData) {
    auto out = read_all(bytes({0, 1, 0, 0, 0, 0xFF}));
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(out.error->kind, IoError::Kind::invalid_data);
}

// Text is checked word by word while it is ASCII: a fault right after a run
// of ASCII, or in the last bytes of a word, is still found where it is.
TEST(TunnelFrame, AFaultAfterARunOfAsciiIsFoundAtItsIndex) {
    struct Case {
        std::string text;
        std::optional<std::size_t> fault;
    };
    const std::string a8(8, 'a'), a16(16, 'a');
    const Case cases[] = {
        {a8 + a8 + "\xC3\xA9" + a8, std::nullopt},
        {a16 + "\xE2\x82\xAC\xF0\x9F\x98\x80" + a16, std::nullopt},
        {"abcdefghij\xFF", 10},
        {"abcdefg\xC3", 7},
        {a8 + "\xE2\x82", 8},
        {a16 + a8 + "\xED\xA0\x80", 24},
        {a8 + "\xC3\xA9" + "abcdefgh" + "\x80", 18},
        {"\xC0\xAF" + a16, 0},
    };
    for (const auto& c : cases) {
        auto frame = encode_frame(TunnelMessage{K::text, c.text});
        ASSERT_TRUE(std::holds_alternative<std::string>(frame));
        auto out = read_all(std::get<std::string>(frame));
        if (!c.fault) {
            EXPECT_FALSE(out.error.has_value()) << c.text;
            ASSERT_EQ(out.messages.size(), 1u);
            EXPECT_EQ(out.messages[0].data, c.text);
            continue;
        }
        ASSERT_TRUE(out.error.has_value()) << c.text;
        EXPECT_EQ(out.error->message, fmt::format("invalid utf-8 sequence from index {}", *c.fault)) << c.text;
    }
}

TEST(TunnelFrame, ExactlyTheLimitIsAcceptedAndReservesLittle) {
    FrameDecoder d;
    auto header = bytes({0, 0, 0, 0, 0x10});
    EXPECT_EQ(d.feed(header), 5u);
    EXPECT_FALSE(d.failed());
    EXPECT_FALSE(d.take().has_value());
    EXPECT_EQ(d.end_of_stream()->message, "tunnel frame truncated mid-payload");
}

// A budget counts every frame begun (its header too) from the stream's start;
// the header that would pass it is refused before any of its payload is taken.
TEST(TunnelFrame, ABudgetRefusesTheHeaderThatWouldPassIt) {
    struct Row {
        const char* what;
        std::vector<std::uint32_t> lengths;  // text frames of 'a's, in order
        std::size_t taken;                   // frames decoded before the refusal (all: none)
    };
    const Row rows[] = {
        {"one frame filling it exactly", {95}, 1},
        {"one frame a byte over", {96}, 0},
        {"headers count too", {40, 40, 6}, 2},
        {"empty frames count by their headers", std::vector<std::uint32_t>(21, 0), 20},
    };
    for (const auto& row : rows) {
        FrameDecoder d;
        d.limit_total(100);
        std::string stream;
        for (auto n : row.lengths) stream += std::get<std::string>(encode_frame({K::text, std::string(n, 'a')}));
        std::size_t at = 0, taken = 0;
        std::optional<IoError> error;
        while (at < stream.size() && !error) {
            at += d.feed(std::string_view(stream).substr(at));
            auto item = d.take();
            if (!item) continue;
            if (auto* e = std::get_if<IoError>(&*item)) error = *e;
            else ++taken;
        }
        EXPECT_EQ(taken, row.taken) << row.what;
        if (row.taken == row.lengths.size()) {
            EXPECT_FALSE(error) << row.what;
            continue;
        }
        ASSERT_TRUE(error) << row.what;
        EXPECT_EQ(error->message, "tunnel stream sent more than 100 bytes before authenticating") << row.what;
        EXPECT_TRUE(d.failed()) << row.what;
    }
}

TEST(TunnelFrame, OverLongPayloadIsRefusedOnWrite) {
    TunnelMessage big{K::binary, std::string(max_frame_payload + 1, 'a')};
    auto header = frame_header(big);
    ASSERT_TRUE(std::holds_alternative<IoError>(header));
    EXPECT_EQ(std::get<IoError>(header).message, "tunnel frame of 268435457 bytes exceeds limit");
}

TEST(EndpointIdText, ReadsHexAndBase32) {
    auto key = SecretKey::generate();
    auto hex = key.public_id().to_text();
    // base32 of the same 32 bytes, by hand.
    std::string b32;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    std::uint32_t acc = 0;
    int bits = 0;
    for (auto b : key.public_id().bytes) {
        acc = (acc << 8) | b;
        bits += 8;
        while (bits >= 5) {
            bits -= 5;
            b32.push_back(alphabet[(acc >> bits) & 31]);
        }
    }
    if (bits) b32.push_back(alphabet[(acc << (5 - bits)) & 31]);
    ASSERT_EQ(b32.size(), 52u);
    std::string lower = b32;
    for (auto& ch : lower) ch = static_cast<char>(std::tolower(ch));
    std::string upper_hex = hex;
    for (auto& ch : upper_hex) ch = static_cast<char>(std::toupper(ch));

    for (const auto& text : {hex, "  " + hex + "\n", b32, lower}) {
        auto id = parse_endpoint_id(text);
        ASSERT_TRUE(id.has_value()) << text << ": " << id.error().message();
        EXPECT_EQ(*id, key.public_id());
    }
    // The last: more continuation bytes than any UTF-8 sequence has.
    for (const auto& text : {upper_hex, std::string("abc"), hex.substr(2), b32 + "A", std::string("x").append(8, '\x80')}) {
        EXPECT_FALSE(parse_endpoint_id(text).has_value()) << text;
    }
}

// 32 bytes that are not a point of the curve are no endpoint id; the
// encodings are little-endian y with the sign of x in the top bit.
TEST(EndpointIdText, RefusesBytesThatAreNoCurvePoint) {
    auto encoding = [](std::uint8_t low, std::uint8_t high, std::uint8_t fill = 0) {
        std::string hex;
        for (std::size_t i = 0; i < key_bytes; ++i) {
            std::uint8_t b = i == 0 ? low : i == key_bytes - 1 ? high : fill;
            hex += fmt::format("{:02x}", b);
        }
        return hex;
    };
    struct Case {
        std::string hex;
        bool valid;
        const char* what;
    };
    const Case cases[] = {
        {encoding(1, 0), true, "y = 1, x = 0: the neutral point"},
        {encoding(0, 0), true, "y = 0"},
        {encoding(3, 0), true, "y = 3"},
        {encoding(2, 0), false, "y = 2: no x"},
        {encoding(7, 0), false, "y = 7: no x"},
        {encoding(1, 0x80), false, "y = 1 with an odd x asked for, but x = 0"},
        {encoding(0xee, 0x7f, 0xff), false, "y = p: not below p"},
        {encoding(0xff, 0x7f, 0xff), false, "y = 2^255 - 1"},
    };
    for (const auto& c : cases) {
        auto id = parse_endpoint_id(c.hex);
        EXPECT_EQ(id.has_value(), c.valid) << c.what;
        if (!c.valid && !id) {
            EXPECT_EQ(id.error().message(), "the key is not a valid Ed25519 public key") << c.what;
        }
    }
    for (int i = 0; i < 32; ++i) {
        auto key = SecretKey::generate();
        EXPECT_TRUE(parse_endpoint_id(key.public_id().to_text()).has_value());
    }
}

TEST(EndpointKey, SignaturesHoldOnlyForTheirKeyAndMessage) {
    auto a = SecretKey::generate(), b = SecretKey::generate();
    auto sig = a.sign("challenge");
    std::string s(reinterpret_cast<const char*>(sig.data()), sig.size());
    EXPECT_TRUE(verify_signature(a.public_id(), "challenge", s));
    EXPECT_FALSE(verify_signature(b.public_id(), "challenge", s));
    EXPECT_FALSE(verify_signature(a.public_id(), "challengf", s));
}

TEST(RelayWire, FramesRoundTripAndBadOnesAreRefused) {
    auto id = SecretKey::generate().public_id();
    relay_wire::Decoder d;
    auto wire = relay_wire::encode_packet(relay_wire::Type::send, id, "packet") + relay_wire::encode(relay_wire::Type::welcome, "");
    for (char c : wire) d.feed(std::string_view(&c, 1));
    auto first = d.next();
    ASSERT_TRUE(first && std::holds_alternative<relay_wire::Frame>(*first));
    auto split = relay_wire::split_peer(std::get<relay_wire::Frame>(*first).body);
    ASSERT_TRUE(split);
    EXPECT_EQ(split->first, id);
    EXPECT_EQ(split->second, "packet");
    auto second = d.next();
    ASSERT_TRUE(second && std::holds_alternative<relay_wire::Frame>(*second));
    EXPECT_FALSE(d.next().has_value());

    relay_wire::Decoder bad;
    bad.feed(bytes({9, 0, 0, 0, 0}));
    auto refused = bad.next();
    ASSERT_TRUE(refused && std::holds_alternative<std::string>(*refused));
    relay_wire::Decoder huge;
    huge.feed(bytes({4, 0, 0, 0, 1}));
    refused = huge.next();
    ASSERT_TRUE(refused && std::holds_alternative<std::string>(*refused));
}

}  // namespace
}  // namespace vesk::tunnel
