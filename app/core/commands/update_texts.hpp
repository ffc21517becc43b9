#pragma once
// Texts the update commands share: an error with its causes on one line,
// and the refusal of a build for a platform without updates.
#include <string>

#include <fmt/format.h>

#include "util/error.hpp"

namespace vesk::app {

// "message: cause: cause".
inline std::string error_chain(const Error& error) {
    std::string text = error.message();
    for (const auto& cause : error.causes()) text += ": " + cause;
    return text;
}

inline std::string unsupported_platform_text() {
#if defined(__x86_64__)
    constexpr const char* cpu = "x86_64";
#elif defined(__aarch64__)
    constexpr const char* cpu = "aarch64";
#else
    constexpr const char* cpu = "unknown";
#endif
    return fmt::format("unsupported platform linux {}", cpu);
}

}  // namespace vesk::app
