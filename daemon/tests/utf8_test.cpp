#include "daemon/sessions/utf8.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <random>

#include "util/env.hpp"

namespace vesk::daemon {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

std::string feed_all(const std::vector<std::string>& chunks, bool finish = true) {
    Utf8Carry carry;
    std::string out;
    for (const auto& c : chunks) carry.feed(c, out);
    if (finish) carry.finish(out);
    return out;
}

TEST(Utf8Carry, InvalidBytesBecomeOneReplacementPerMaximalSubpart) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"plain ascii", "plain ascii"},
        {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {"a\xFF" "b", "a" + fffd + "b"},
        {"\xC0\xAF", fffd + fffd},                 // overlong lead never valid
        {"\xE0\x80\xAF", fffd + fffd + fffd},      // overlong three-byte form
        {"\xED\xA0\x80", fffd + fffd + fffd},      // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
        {"\xE2\x82" "x", fffd + "x"},              // truncated, then a new character
        {"\xF0\x9F\x98" "A", fffd + "A"},
        {"\x80\x80", fffd + fffd},                 // lone continuation bytes
        {"0123456789abcdef\xFF" "0123456789", "0123456789abcdef" + fffd + "0123456789"},
        {"01234567\xC3\xA9" "89abcdefgh\xC3", "01234567\xC3\xA9" "89abcdefgh" + fffd},
    };
    for (const auto& c : cases) EXPECT_EQ(feed_all({c.input}), c.expected) << c.input;
}

TEST(Utf8Carry, CharacterSplitAcrossChunksIsCarriedWhole) {
    const std::string euro = "\xE2\x82\xAC";
    const std::string smile = "\xF0\x9F\x98\x80";
    EXPECT_EQ(feed_all({"a\xE2", "\x82\xAC" "b"}), "a" + euro + "b");
    EXPECT_EQ(feed_all({"\xF0", "\x9F", "\x98", "\x80"}), smile);
    EXPECT_EQ(feed_all({"x\xF0\x9F", "\x98\x80y"}), "x" + smile + "y");

    Utf8Carry carry;
    std::string first;
    carry.feed("ab\xE2\x82", first);
    EXPECT_EQ(first, "ab");  // nothing half-done goes out
    EXPECT_EQ(carry.held(), 2u);
    std::string second;
    carry.feed("\xAC", second);
    EXPECT_EQ(second, euro);
    EXPECT_EQ(carry.held(), 0u);
}

TEST(Utf8Carry, HeldPrefixBrokenByTheNextChunkIsReplaced) {
    EXPECT_EQ(feed_all({"\xE2\x82", "A"}), fffd + "A");
    EXPECT_EQ(feed_all({"\xE2", "\xE2\x82\xAC"}), fffd + "\xE2\x82\xAC");
    EXPECT_EQ(feed_all({"\xF0\x9F", "\x98", "Z"}), fffd + "Z");
    // An unfinished character at the end of the stream.
    EXPECT_EQ(feed_all({"ok\xE2\x82"}), "ok" + fffd);
    EXPECT_EQ(feed_all({"ok\xE2\x82"}, false), "ok");
}

TEST(Utf8Carry, AnyChunkingGivesTheSameValidText) {
    std::mt19937 rng(12345);
    // Bytes biased towards UTF-8 lead and continuation bytes.
    const std::string alphabet = "a\n\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\xA0\xFF\xC0\x80\xBF\xF4\x90";
    for (int round = 0; round < 500; ++round) {
        std::string input;
        std::size_t length = rng() % 64;
        for (std::size_t i = 0; i < length; ++i) input += alphabet[rng() % alphabet.size()];
        auto whole = feed_all({input});
        EXPECT_TRUE(is_valid_utf8(whole));
        std::vector<std::string> chunks;
        for (std::size_t at = 0; at < input.size();) {
            std::size_t take = 1 + rng() % 5;
            chunks.push_back(input.substr(at, take));
            at += take;
        }
        EXPECT_EQ(feed_all(chunks), whole);
        // Cleaned in place behind a frame's header, chunk by chunk.
        Utf8Carry carry;
        std::string joined;
        for (const auto& c : chunks) {
            std::string frame = "HEAD" + c;
            carry.clean(frame, 4);
            ASSERT_EQ(frame.substr(0, 4), "HEAD");
            joined += frame.substr(4);
        }
        carry.finish(joined);
        EXPECT_EQ(joined, whole);
    }
}

// The rule written out plainly, a character at a time: the reference the
// word-at-a-time scan must agree with.
std::string replaced_plainly(std::string_view in) {
    std::string out;
    std::size_t i = 0;
    while (i < in.size()) {
        auto b = static_cast<unsigned char>(in[i]);
        std::size_t need = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        if (b < 0x80) {
            out += in[i++];
            continue;
        }
        if (b >= 0xC2 && b <= 0xDF) need = 1;
        else if (b >= 0xE0 && b <= 0xEF) need = 2, lo = b == 0xE0 ? 0xA0 : 0x80, hi = b == 0xED ? 0x9F : 0xBF;
        else if (b >= 0xF0 && b <= 0xF4) need = 3, lo = b == 0xF0 ? 0x90 : 0x80, hi = b == 0xF4 ? 0x8F : 0xBF;
        std::size_t j = 1;
        while (j <= need && i + j < in.size()) {
            auto c = static_cast<unsigned char>(in[i + j]);
            if (c < (j == 1 ? lo : 0x80) || c > (j == 1 ? hi : 0xBF)) break;
            ++j;
        }
        if (need > 0 && j == need + 1) out.append(in.substr(i, j));
        else out += fffd;
        i += need > 0 ? j : 1;
    }
    return out;
}

// Terminal-like text: long ASCII runs with control bytes and escape
// sequences, and now and then a multi-byte character, an invalid byte or a
// cut-off sequence, at every offset within a word and a 32-byte block.
TEST(Utf8Carry, LongMostlyAsciiTextMatchesThePlainRuleInAnyChunking) {
    std::mt19937 rng(2024);
    const std::vector<std::string> rare = {
        "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\x80", "\xC0\xAF", "\xED\xA0\x80",
        "\xE2\x82", "\xF0\x9F\x98", "\xF4\x90\x80\x80", "\xC3",
    };
    const std::string common = std::string("abc xyz 0189\n\r\t\x1b[1;31m\x07\x7f") + '\0';
    for (int round = 0; round < 300; ++round) {
        std::string input;
        std::size_t length = 64 + rng() % 2000;
        while (input.size() < length) {
            if (rng() % 97 == 0) input += rare[rng() % rare.size()];
            else input += common[rng() % common.size()];
        }
        const auto expected = replaced_plainly(input);
        ASSERT_EQ(feed_all({input}), expected) << "round " << round;
        // Read by read behind a frame's header, as the daemon cleans it.
        Utf8Carry carry;
        std::string joined;
        for (std::size_t at = 0; at < input.size();) {
            std::size_t take = 1 + rng() % 300;
            std::string frame = std::string(25, 'H') + input.substr(at, take);
            carry.clean(frame, 25);
            ASSERT_EQ(frame.substr(0, 25), std::string(25, 'H'));
            joined += frame.substr(25);
            at += take;
        }
        carry.finish(joined);
        ASSERT_EQ(joined, expected) << "round " << round;
    }
}

}  // namespace
}  // namespace vesk::daemon
