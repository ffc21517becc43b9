#pragma once
// Text helpers of the tool servers.

#include <string_view>

namespace vesk::mcp {

// The text without Unicode White_Space at either end (valid UTF-8 expected).
std::string_view trim_unicode_space(std::string_view text);

// Number of Unicode scalar values of valid UTF-8.
std::size_t count_scalars(std::string_view text);

// True when a scalar is in U+0000..U+001F or U+007F..U+009F.
bool has_control_character(std::string_view text);

}  // namespace vesk::mcp
