#pragma once
// Unicode text helpers shared by every program.

#include <string_view>

namespace vesk {

// The text without Unicode White_Space at either end; an incomplete
// sequence at an end is kept.
std::string_view trim_unicode(std::string_view text);

}  // namespace vesk
