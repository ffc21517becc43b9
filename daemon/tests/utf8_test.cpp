#include "daemon/utf8.hpp"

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

}  // namespace
}  // namespace vesk::daemon
