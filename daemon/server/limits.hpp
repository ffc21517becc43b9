#pragma once
// How large a request may be, by its type. Most requests are small; the few
// that carry a file, a program or a paste have a bound of their own. The type
// is read from the first bytes of a message, so an oversized one is refused
// before it is held whole.

#include <cstddef>
#include <optional>
#include <string_view>

namespace vesk::daemon {

// Every request not named as a bulk kind.
inline constexpr std::size_t max_request_bytes = 1024 * 1024;
// Requests that carry file bodies, programs, logs or pastes.
inline constexpr std::size_t max_bulk_request_bytes = 64 * 1024 * 1024;
// How far into a message its type is looked for.
inline constexpr std::size_t type_scan_bytes = 256;

// The bound for a request of `type` ("" when the type is not known).
std::size_t request_size_limit(std::string_view type);

// The value of `type` when `prefix` starts as `{"type":"<name>"` (white space
// allowed between the tokens); nothing when it does not (yet) start that way.
std::optional<std::string_view> leading_type(std::string_view prefix);

}  // namespace vesk::daemon
