#include "util/version.hpp"

#include <cstdint>

namespace vesk {
namespace {

// An optional "+", then ASCII digits only, fitting 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

}  // namespace

std::optional<VersionNumbers> parse_version_numbers(std::string_view text) {
    while (text.starts_with('v')) text.remove_prefix(1);
    auto first = text.find('.');
    if (first == std::string_view::npos) return std::nullopt;
    auto major = parse_number(text.substr(0, first));
    std::string_view rest = text.substr(first + 1);
    auto second = rest.find('.');
    auto minor = parse_number(rest.substr(0, second));
    if (!major || !minor) return std::nullopt;
    std::uint64_t patch = 0;
    if (second != std::string_view::npos) patch = parse_number(rest.substr(second + 1)).value_or(0);
    return VersionNumbers{*major, *minor, patch};
}

bool is_newer_version(std::string_view remote) {
    auto theirs = parse_version_numbers(remote);
    auto ours = parse_version_numbers(version);
    if (theirs && ours) return *theirs > *ours;
    return remote != version;
}

bool is_downgrade(std::string_view offered) {
    auto theirs = parse_version_numbers(offered);
    auto ours = parse_version_numbers(version);
    return !theirs || !ours || *theirs < *ours;
}

}  // namespace vesk
