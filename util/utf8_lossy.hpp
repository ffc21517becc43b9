#pragma once
// Text from outside (frames, paths, program output) made valid UTF-8.

#include <string>
#include <string_view>

namespace vesk {

// The bytes as text, every invalid sequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vesk
