#include "cli/connect/output_frame.hpp"

#include <gtest/gtest.h>

#include "cli/connect/utf8.hpp"
#include "util/env.hpp"

namespace vesk::connect {
namespace {

std::string frame_bytes(std::uint8_t kind, std::uint64_t seq, std::string_view data) {
    std::string out(1, static_cast<char>(kind));
    for (int i = 0; i < 16; ++i) out.push_back(static_cast<char>(0xA0 + i));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((seq >> shift) & 0xFF));
    out.append(data);
    return out;
}

TEST(OutputFrame, DecodesKindSessionBigEndianSeqAndData) {
    auto frame = decode_output_frame(frame_bytes(1, 0x0102030405060708ULL, "hi"));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->kind, 1);
    EXPECT_EQ(frame->session_id.to_string(), "a0a1a2a3-a4a5-a6a7-a8a9-aaabacadaeaf");
    EXPECT_EQ(frame->seq, 0x0102030405060708ULL);
    EXPECT_EQ(frame->data, "hi");
}

TEST(OutputFrame, HeaderAloneIsAFrameWithEmptyDataAndShorterIsNone) {
    auto exact = frame_bytes(1, 7, "");
    ASSERT_EQ(exact.size(), 25u);
    ASSERT_TRUE(decode_output_frame(exact));
    EXPECT_EQ(decode_output_frame(exact)->data, "");
    EXPECT_FALSE(decode_output_frame(exact.substr(0, 24)));
    EXPECT_FALSE(decode_output_frame(""));
}

TEST(OutputFrame, OnlyKindsOneAndTwoAreOutput) {
    EXPECT_EQ(decode_output_frame(frame_bytes(2, 1, "x"))->kind, 2);
    EXPECT_FALSE(decode_output_frame(frame_bytes(0, 1, "x")));
    EXPECT_FALSE(decode_output_frame(frame_bytes(3, 1, "x")));
}

TEST(Utf8Lossy, ReplacesEachBrokenSequenceOnce) {
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        {"\xE2\x82", "\xEF\xBF\xBD"},                   // cut three-byte sequence: one replacement
        {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},       // overlong: two replacements
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out) << c.in;
        EXPECT_EQ(vesk::is_valid_utf8(c.in), c.in == c.out) << c.in;
    }
}

}  // namespace
}  // namespace vesk::connect
