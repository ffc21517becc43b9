#pragma once
// Time limits of the test helpers grow in sanitizer builds, whose programs run
// several times slower: a limit there guards against a hang, not a speed.
#include <chrono>

namespace vesk::testing {

#if defined(__SANITIZE_THREAD__)
inline constexpr int sanitizer_slowdown = 10;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int sanitizer_slowdown = 3;
#else
inline constexpr int sanitizer_slowdown = 1;
#endif

inline std::chrono::milliseconds for_this_build(std::chrono::milliseconds limit) { return limit * sanitizer_slowdown; }

}  // namespace vesk::testing
