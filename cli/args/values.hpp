#pragma once
// The value parsers: raw argument text to a typed Value, or the usage error
// that names the argument and gives the reason.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "cli/args/matches.hpp"
#include "cli/args/tree.hpp"

namespace vesk::args {

// Decimal integers with the refusal reasons users see:
// "cannot parse integer from empty string", "invalid digit found in string",
// "number too large to fit in target type", "number too small to fit in target type".
std::expected<std::int64_t, std::string> parse_i64(std::string_view text);
std::expected<std::uint64_t, std::string> parse_u64(std::string_view text);

Read<Value> parse_value(const Arg& arg, std::string_view raw);

// The closest word, when one is close enough to suggest.
std::optional<std::string> similar_word(std::string_view typed, const std::vector<std::string>& words);

}  // namespace vesk::args
