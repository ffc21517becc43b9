#pragma once
// One step of an agent run, as a daemon reports it in `agent_event`.
// Tagged by `type`; the variants in declaration order (the index form of
// the tag counts in this order).

#include <optional>
#include <string>
#include <variant>

#include "wire/codec.hpp"

namespace vesk::wire {

namespace agent_event {
struct Init {
    std::optional<std::string> session_id;
    std::optional<std::string> model;
    bool operator==(const Init&) const = default;
};
struct ToolCallStarted {
    std::string id;
    std::string name;
    std::string input_summary;  // empty when the member is missing
    bool operator==(const ToolCallStarted&) const = default;
};
struct ToolCallFinished {
    std::string id;
    bool ok = false;
    bool operator==(const ToolCallFinished&) const = default;
};
struct TextDelta {
    std::string text;
    bool operator==(const TextDelta&) const = default;
};
struct Reasoning {
    std::string text;
    bool operator==(const Reasoning&) const = default;
};
struct Stderr {
    std::string line;
    bool operator==(const Stderr&) const = default;
};
struct Result {
    bool success = false;
    std::string summary;       // empty when the member is missing
    std::optional<Json> raw;   // null counts as absent
    bool operator==(const Result&) const = default;
};
struct Error {
    std::string message;
    bool operator==(const Error&) const = default;
};
}  // namespace agent_event

using AgentEvent = std::variant<agent_event::Init, agent_event::ToolCallStarted, agent_event::ToolCallFinished,
                                agent_event::TextDelta, agent_event::Reasoning, agent_event::Stderr,
                                agent_event::Result, agent_event::Error>;

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::AgentEvent);
