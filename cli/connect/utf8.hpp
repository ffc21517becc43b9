#pragma once
// UTF-8 checks for text that comes from outside (frames, files, variables).

#include <string>
#include <string_view>

namespace vesk::connect {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);

// The bytes as text, every invalid sequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vesk::connect
