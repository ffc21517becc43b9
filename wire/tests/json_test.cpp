#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "wire/json.hpp"
#include "wire/json_writer.hpp"

namespace vesk::json {
namespace {

struct SyntaxCase {
    std::string input;
    std::string error;
};

TEST(JsonReader, SyntaxErrorsCarryTheirPosition) {
    const SyntaxCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"{", "EOF while parsing an object at line 1 column 1"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"\"ab", "EOF while parsing a string at line 1 column 3"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 2}", "expected `,` or `}` at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"\"\\q\"", "invalid escape at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-x", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e400", "number out of range at line 1 column 5"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"@", "expected value at line 1 column 1"},
        {"{} x", "trailing characters at line 1 column 4"},
        {"[\n1,\n  x]", "expected value at line 3 column 3"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
        // Faults after an escape, where well-formed text is decoded eight
        // bytes at a time: overlong, surrogate, too large and truncated
        // sequences, also across the eight-byte boundary.
        {"\"\\nabcdefgh\xc0\x80\"", "invalid unicode code point at line 1 column 12"},
        {"\"\\t\xc3\xa9\xc3\xa9\xc3\xa9\xc1\x81\xc3\xa9\"", "invalid unicode code point at line 1 column 10"},
        {"\"\\n1234567\xe2\x82\"", "invalid unicode code point at line 1 column 11"},
        {"\"\\n123456\xf0\x9f\x98", "invalid unicode code point at line 1 column 10"},
        {"\"\\n\xed\xa0\x80\"", "invalid unicode code point at line 1 column 4"},
        {"\"\\n\xf4\x90\x80\x80\"", "invalid unicode code point at line 1 column 4"},
        {"\"\\n\xe0\x9f\xbf\"", "invalid unicode code point at line 1 column 4"},
        {"\"abcdefghijk\\n\\udc00\"", "lone leading surrogate in hex escape at line 1 column 20"},
        {"\"\\n" + std::string(600, 'x') + "\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 615"},
        {"\"\\nabcdefghij\x1f\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 14"},
        {"\"\\nabc\\u12G4\"", "invalid escape at line 1 column 11"},
        {"\"\\n" + std::string(1000, 'a'), "EOF while parsing a string at line 1 column 1003"},
        {"\"\\nabcdefgh\\\"", "EOF while parsing a string at line 1 column 13"},
        {"\"abcdefgh\\u00e", "EOF while parsing a string at line 1 column 14"},
    };
    for (const auto& c : cases) {
        auto r = parse(c.input);
        ASSERT_FALSE(r.has_value()) << c.input;
        EXPECT_EQ(r.error().text(), c.error) << c.input;
    }
}

TEST(JsonReader, NumbersKeepTheirClass) {
    EXPECT_EQ(*parse("18446744073709551615"), Value(std::uint64_t{18446744073709551615ull}));
    EXPECT_EQ(parse("18446744073709551616")->kind(), Value::Kind::Float);
    EXPECT_EQ(*parse("-9223372036854775808"), Value(std::int64_t{INT64_MIN}));
    EXPECT_EQ(parse("-9223372036854775809")->kind(), Value::Kind::Float);
    auto neg_zero = parse("-0");
    ASSERT_EQ(neg_zero->kind(), Value::Kind::Float);
    EXPECT_TRUE(std::signbit(*neg_zero->get<double>()));
    EXPECT_EQ(*parse("0"), Value(std::uint64_t{0}));
    EXPECT_EQ(parse("5.0")->kind(), Value::Kind::Float);
    EXPECT_EQ(parse("1e2")->kind(), Value::Kind::Float);
    EXPECT_EQ(*parse("1e-400"), Value(0.0));
    // Short decimals are settled from their digits, longer ones from the
    // text: both rounded as the compiler rounds the same literal.
    const std::pair<const char*, double> floats[] = {
        {"0.1", 0.1}, {"-2.5e-7", -2.5e-7}, {"4.35", 4.35}, {"1e22", 1e22}, {"1e23", 1e23},
        {"123456789012345.6", 123456789012345.6}, {"0.000000000000000000001", 1e-21}, {"9.87654321e-30", 9.87654321e-30},
    };
    for (const auto& [text, value] : floats) EXPECT_EQ(*parse(text), Value(value)) << text;
    EXPECT_EQ(*parse("-123456789012345678"), Value(std::int64_t{-123456789012345678}));
    EXPECT_EQ(*parse("9007199254740993"), Value(std::uint64_t{9007199254740993ull}));
}

TEST(JsonReader, KeepsDuplicateMembersInTextOrder) {
    auto v = parse(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(v);
    const auto& o = *v->get<Object>();
    ASSERT_EQ(o.size(), 3u);
    EXPECT_EQ(o[0].first, "b");
    EXPECT_EQ(o[2].second, Value(std::uint64_t{3}));
}

TEST(JsonReader, FindMemberTakesTheFirstOfItsNameInObjectsOnly) {
    auto v = parse(R"({"a":1,"b":2,"a":3})");
    ASSERT_TRUE(v);
    ASSERT_NE(find_member(*v, "a"), nullptr);
    EXPECT_EQ(*find_member(*v, "a"), Value(std::uint64_t{1}));
    EXPECT_EQ(find_member(*v, "c"), nullptr);
    EXPECT_EQ(find_member(*parse(R"(["a"])"), "a"), nullptr);
}

TEST(JsonReader, ResolvesEscapes) {
    EXPECT_EQ(*parse(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00")"), Value("a\"\\/\b\f\n\r\t\xc3\xa9\xf0\x9f\x98\x80"));
}

// Well-formed strings are decoded eight bytes at a time and a chunk at a
// time: every piece at every offset, and strings longer than a chunk.
TEST(JsonReader, ResolvesEscapesAtEveryOffset) {
    struct Piece {
        std::string text;
        std::string value;
    };
    const Piece pieces[] = {
        {R"(\")", "\""},
        {R"(\n)", "\n"},
        {R"(\u0000)", std::string(1, '\0')},
        {R"(\u00e9)", "\xc3\xa9"},
        {R"(\u4e2d)", "\xe4\xb8\xad"},
        {R"(\ud83d\ude00)", "\xf0\x9f\x98\x80"},
        {"\xc3\xa9", "\xc3\xa9"},
        {"\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
        {"\xe4\xb8\xad", "\xe4\xb8\xad"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
    };
    for (const auto& p : pieces) {
        for (std::size_t offset = 0; offset <= 17; ++offset) {
            std::string pad(offset, 'x');
            // The piece after an escape, so that it is read by the decoder.
            std::string text = "\"\\t" + pad + p.text + pad + "\"";
            auto v = parse(text);
            ASSERT_TRUE(v) << text << ": " << v.error().text();
            EXPECT_EQ(*v, Value("\t" + pad + p.value + pad)) << text;
        }
    }
    std::string text = "\"", value;
    for (int i = 0; i < 300; ++i) {
        text += R"(a\"\u00e9\ud83d\ude00)" "\xd0\xbf\xd1\x80";
        value += "a\"\xc3\xa9\xf0\x9f\x98\x80\xd0\xbf\xd1\x80";
    }
    auto v = parse(text + "\"");
    ASSERT_TRUE(v);
    EXPECT_EQ(*v, Value(value));
}

TEST(JsonReader, NestsUpTo127Levels) {
    auto nested = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_TRUE(parse(nested(127)));
    auto r = parse(nested(128));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
}

TEST(JsonWriter, EscapesAsTheWireDoes) {
    std::string out;
    append_escaped(out, "q\" b\\ t\t \x01 \x1b / \x7f \xc3\xa9 \b\f\n\r");
    EXPECT_EQ(out, R"("q\" b\\ t\t \u0001 \u001b / )" "\x7f" R"( é \b\f\n\r")");
}

TEST(JsonWriter, FloatForms) {
    const std::pair<double, std::string> cases[] = {
        {0.0, "0.0"},         {-0.0, "-0.0"},
        {1.0, "1.0"},         {0.5, "0.5"},
        {0.00001, "0.00001"}, {123.456, "123.456"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},      {1.5e16, "1.5e+16"},
        {1e-6, "1e-6"},       {1.25e-7, "1.25e-7"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},   {-2.5, "-2.5"},
        {NAN, "null"},        {INFINITY, "null"},
    };
    for (const auto& [d, text] : cases) EXPECT_EQ(float_text(d), text) << text;
}

TEST(JsonWriter, CompactAndPrettyLayouts) {
    auto v = parse(R"({"b":[1,{},[]],"a":{"x":null},"c":-3})");
    ASSERT_TRUE(v);
    EXPECT_EQ(to_compact(*v), R"({"a":{"x":null},"b":[1,{},[]],"c":-3})");
    EXPECT_EQ(to_pretty(*v), "{\n  \"a\": {\n    \"x\": null\n  },\n  \"b\": [\n    1,\n    {},\n    []\n  ],\n  \"c\": -3\n}");
    EXPECT_EQ(to_pretty(Value(Object{})), "{}");
    EXPECT_EQ(to_compact(Value(Array{})), "[]");
}

TEST(JsonWriter, SortsKeysByBytes) {
    auto v = parse(R"({"b":1,"a":2,"B":3,"ab":4})");
    EXPECT_EQ(to_compact(*v), R"({"B":3,"a":2,"ab":4,"b":1})");
}

}  // namespace
}  // namespace vesk::json

namespace vesk::json {
namespace {

TEST(JsonWriter, IntegerExtremes) {
    std::string out;
    Writer w(out);
    w.begin_array();
    w.uint(UINT64_MAX);
    w.sint(INT64_MIN);
    w.uint(0);
    w.end_array();
    EXPECT_EQ(out, "[18446744073709551615,-9223372036854775808,0]");
}

}  // namespace
}  // namespace vesk::json
