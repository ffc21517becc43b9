#pragma once
// Unicode text helpers shared by every program.

#include <string>
#include <string_view>

namespace vesk {

// The text without Unicode White_Space at either end; an incomplete
// sequence at an end is kept.
std::string_view trim_unicode(std::string_view text);

// The UTF-8 bytes of one code point.
void append_utf8(std::string& out, char32_t code);

// The text with every letter lowered by the Unicode case mapping of the C
// library's UTF-8 locale; bytes that are not well-formed UTF-8 stay.
std::string lower_unicode(std::string_view text);

}  // namespace vesk
