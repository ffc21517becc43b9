#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "wire/text.hpp"

namespace vesk::wire {
namespace {

TEST(Base64, EncodesWithPadding) {
    EXPECT_EQ(base64_encode(Bytes{}), "");
    EXPECT_EQ(base64_encode(Bytes{{0}}), "AA==");
    EXPECT_EQ(base64_encode(Bytes{{0, 1}}), "AAE=");
    EXPECT_EQ(base64_encode(Bytes{{0, 1, 2}}), "AAEC");
    EXPECT_EQ(base64_encode(Bytes{{0xfb, 0xff}}), "+/8=");
    // Every remainder of a group comes back whole, nothing more.
    for (std::uint8_t n = 0; n < 10; ++n) {
        Bytes b;
        for (std::uint8_t i = 0; i < n; ++i) b.data.push_back(static_cast<std::uint8_t>(i * 37 + 200));
        auto back = base64_decode(base64_encode(b));
        ASSERT_TRUE(back) << int(n);
        EXPECT_EQ(back->data, b.data) << int(n);
    }
}

TEST(Base64, DecodesCanonicalTextOnly) {
    const std::pair<std::string, std::string> errors[] = {
        {"AAE", "Invalid padding"},
        {"QQ", "Invalid padding"},
        {"QQ=", "Invalid padding"},
        {"A", "Invalid input length: 1"},
        {"AAAAA", "Invalid input length: 5"},
        {"QR==", "Invalid last symbol 82, offset 1."},
        {"AAF=", "Invalid last symbol 70, offset 2."},
        {"AA\nA", "Invalid symbol 10, offset 2."},
        {"AA-A", "Invalid symbol 45, offset 2."},
        {"A=AA", "Invalid symbol 61, offset 1."},
        {"AA=A", "Invalid symbol 61, offset 2."},
        {"AA===", "Invalid symbol 61, offset 2."},
        {"AAAA====", "Invalid symbol 61, offset 4."},
        // A bad symbol is met before the short last group.
        {"A*", "Invalid symbol 42, offset 1."},
        // One past a whole group: a stray last byte is named before an earlier one.
        {"A*AA\n", "Invalid symbol 10, offset 4."},
        {"AAAA\n", "Invalid symbol 10, offset 4."},
        {"A*AA=", "Invalid symbol 42, offset 1."},
        {"A*AAA", "Invalid symbol 42, offset 1."},
    };
    for (const auto& [text, error] : errors) {
        auto r = base64_decode(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), error) << text;
    }
    EXPECT_EQ(base64_decode("")->data.size(), 0u);
    EXPECT_EQ(base64_decode("AAE=")->data, (std::vector<std::uint8_t>{0, 1}));
    EXPECT_EQ(base64_decode("QQ==")->data, (std::vector<std::uint8_t>{65}));
    EXPECT_EQ(base64_decode("+/8=")->data, (std::vector<std::uint8_t>{0xfb, 0xff}));
}

TEST(Timestamp, ReadsRfc3339IntoUtc) {
    auto t = parse_timestamp("2024-05-01T12:00:00+02:00");
    ASSERT_TRUE(t);
    EXPECT_EQ(format_timestamp(*t), "2024-05-01T10:00:00Z");
    EXPECT_EQ(format_timestamp(*parse_timestamp("2024-05-01T10:00:00.5Z")), "2024-05-01T10:00:00.500Z");
    EXPECT_EQ(format_timestamp(*parse_timestamp("2024-05-01t10:00:00.000001z")), "2024-05-01T10:00:00.000001Z");
    EXPECT_EQ(format_timestamp(*parse_timestamp("2024-05-01 10:00:00.000000001-00:30")), "2024-05-01T10:30:00.000000001Z");
    EXPECT_EQ(format_timestamp(*parse_timestamp("1969-12-31T23:59:59Z")), "1969-12-31T23:59:59Z");
    EXPECT_EQ(format_timestamp(*parse_timestamp("2016-12-31T23:59:60Z")), "2016-12-31T23:59:60Z");
}

TEST(Timestamp, RefusalsUseTheParserTexts) {
    const std::pair<std::string, std::string> cases[] = {
        {"2024-05-01", "premature end of input"},
        {"2024-05-01T10:00:00", "premature end of input"},
        {"2024-05-01X10:00:00Z", "input contains invalid characters"},
        {"2024-13-01T10:00:00Z", "input is out of range"},
        {"2024-02-30T10:00:00Z", "input is out of range"},
        {"2024-05-01T24:00:00Z", "input is out of range"},
        {"2024-05-01T10:00:00+24:00", "input is out of range"},
        {"2024-05-01T10:00:00Zx", "trailing input"},
        {"", "premature end of input"},
    };
    for (const auto& [text, error] : cases) {
        auto r = parse_timestamp(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error(), error) << text;
    }
}

TEST(Timestamp, FormsForDisplay) {
    Timestamp t = *parse_timestamp("2024-05-01T09:03:07.9Z");
    EXPECT_EQ(format_timestamp_utc(t), "2024-05-01 09:03:07 UTC");
    EXPECT_EQ(format_timestamp_utc(*parse_timestamp("2024-05-01T00:00:00Z")), "2024-05-01 00:00:00 UTC");
    EXPECT_EQ(format_timestamp_utc(*parse_timestamp("2016-12-31T23:59:60Z")), "2016-12-31 23:59:60 UTC");
    EXPECT_EQ(format_timestamp(Timestamp{253402300800, 0}), "+10000-01-01T00:00:00Z");
    EXPECT_EQ(format_timestamp(Timestamp{-62198755200, 0}), "-0001-01-01T00:00:00Z");
    EXPECT_EQ(format_timestamp(Timestamp{0, 1'000}), "1970-01-01T00:00:00.000001Z");
}

TEST(Diagnostic, FloatForms) {
    const std::pair<double, std::string> cases[] = {
        {1.0, "1.0"},   {0.1, "0.1"},        {1e16, "1e16"},   {1.5e-5, "1.5e-5"},
        {1e-4, "0.0001"}, {123456.0, "123456.0"}, {-2.0, "-2.0"}, {NAN, "NaN"},
        {INFINITY, "inf"}, {-INFINITY, "-inf"}, {-0.0, "-0.0"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(float_diagnostic(d), text) << text;
    EXPECT_EQ(float_diagnostic(0.1f, true), "0.1");
}

TEST(Diagnostic, QuotedTexts) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain é 'x'", "\"plain é 'x'\""},
        {"q\" b\\ n\n r\r t\t", R"("q\" b\\ n\n r\r t\t")"},
        {std::string("nul\0", 4), R"("nul\0")"},
        {"\x01\x7f", R"("\u{1}\u{7f}")"},
        {"e\xcc\x81", R"("e\u{301}")"},  // a combining accent
        {"\xe2\x80\x8b", R"("\u{200b}")"},  // a format character
        {"\xee\x80\x80", R"("\u{e000}")"},  // private use
        {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
    };
    for (const auto& [text, quoted] : cases) {
        std::string out;
        append_quoted(out, text);
        EXPECT_EQ(out, quoted);
    }
}

TEST(Unexpected, NamesWhatWasFound) {
    using json::Value;
    EXPECT_EQ(describe_unexpected(Value()), "null");
    EXPECT_EQ(describe_unexpected(Value(true)), "boolean `true`");
    EXPECT_EQ(describe_unexpected(Value(std::int64_t{-1})), "integer `-1`");
    EXPECT_EQ(describe_unexpected(Value(std::uint64_t{5})), "integer `5`");
    EXPECT_EQ(describe_unexpected(Value(3.0)), "floating point `3.0`");
    EXPECT_EQ(describe_unexpected(Value(1e21)), "floating point `1000000000000000000000.0`");
    EXPECT_EQ(describe_unexpected(Value(1.5e-7)), "floating point `0.00000015`");
    EXPECT_EQ(describe_unexpected(Value("a\"b")), "string \"a\\\"b\"");
    EXPECT_EQ(describe_unexpected(Value(json::Array{})), "sequence");
    EXPECT_EQ(describe_unexpected(Value(json::Object{})), "map");
}

}  // namespace
}  // namespace vesk::wire
