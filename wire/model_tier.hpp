#pragma once
// The free words by which users and agents name a worker's model tier.

#include <optional>
#include <string>
#include <string_view>

#include "wire/enums.hpp"

namespace vesk::wire {

// "fast"/"cheap"/"small", "balanced"/"medium"/"default", "deep"/"max"/
// "large"/"smart", after trimming white space and folding ASCII capitals;
// none for any other text, the empty text included.
std::optional<ModelTier> parse_model_tier(std::string_view text);

// True when the text is empty or only white space.
bool is_blank(std::string_view text);

// "unknown tier '{text}' (expected fast, balanced, or deep)", the text as given.
std::string unknown_tier_message(std::string_view text);

}  // namespace vesk::wire
