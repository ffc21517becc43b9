#pragma once
// Text forms shared by the readers, the writers and the diagnostic texts:
// number forms, quoted texts, base64, RFC 3339 timestamps.

#include <expected>
#include <string>
#include <string_view>

#include "wire/types.hpp"

namespace vesk::wire {

// The shortest digit string that reads back as `d` (finite, non-zero):
// |d| = digits[0].digits[1..] x 10^exponent.
struct ShortestDigits {
    bool negative = false;
    std::string digits;
    int exponent = 0;
};
// With `single`, the digits are the shortest that read back as the same
// 32-bit float.
ShortestDigits shortest_digits(double d, bool single = false);

// Plain decimal of the digits: "0.00015", "1500.0", "1.5".
std::string fixed_notation(const ShortestDigits& sd);
// "3.0", "0.000001", "100000000000000000000.0": never exponent form.
std::string float_plain(double d, bool single = false);
// The diagnostic form: "1.0", "1e16", "1.5e-5", "NaN", "inf", "-inf".
std::string float_diagnostic(double d, bool single = false);

// Appends `s` in double quotes with the diagnostic escapes (\" \\ \t \r \n
// \0, \u{..} for control, format, private-use and combining characters).
void append_quoted(std::string& out, std::string_view s);

// What a reading error says was found: "null", "boolean `true`",
// "integer `-1`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe_unexpected(const json::Value& v);

std::string base64_encode(const Bytes& b);
// Canonical standard base64; the error text names the first fault found.
std::expected<Bytes, std::string> base64_decode(std::string_view text);

// RFC 3339 with an offset ("Z" or +hh:mm), optional fraction; result in UTC.
std::expected<Timestamp, std::string> parse_timestamp(std::string_view text);
// "2024-05-01T10:00:00.500Z": fraction of 3, 6 or 9 digits only when needed.
std::string format_timestamp(const Timestamp& t);
// "2024-05-01 09:03:07 UTC": the sub-second part dropped.
std::string format_timestamp_utc(const Timestamp& t);

}  // namespace vesk::wire
