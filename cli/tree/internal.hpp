#pragma once
// `vesk internal ...`: hooks that agents call from inside a session. The
// VESK_SESSION_ID / VESK_TEAM_ID fallbacks are the handler's, not the parser's.

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "util/uuid.hpp"

namespace vesk::cli {

namespace cmd::internal {

struct NameSession {
    std::string name;  // may be empty; the handler refuses that
    std::optional<Uuid> session_id;
    bool operator==(const NameSession&) const = default;
};
struct Stop {
    std::optional<Uuid> team_id;
    std::optional<Uuid> session_id;
    std::optional<std::filesystem::path> transcript;
    bool failure = false;
    bool operator==(const Stop&) const = default;
};
struct NotifyState {
    bool waiting = false;
    bool idle = false;  // never together with waiting
    std::optional<std::string> reason;
    std::optional<std::string> prompt;
    std::optional<Uuid> session_id;
    bool operator==(const NotifyState&) const = default;
};

}  // namespace cmd::internal

using InternalCommand = std::variant<cmd::internal::NameSession, cmd::internal::Stop, cmd::internal::NotifyState>;

}  // namespace vesk::cli
