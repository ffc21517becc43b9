#include "wire/agent_event.hpp"

#include "wire/engine.hpp"

namespace vesk::wire {

namespace ae = agent_event;

#define VESK_WIRE_EVENT(Type, Wire, ...)                           \
    template <>                                                    \
    struct Describe<ae::Type> {                                    \
        static constexpr std::string_view name = #Type;            \
        static constexpr std::string_view owner = "AgentEvent";    \
        static constexpr std::string_view wire = Wire;             \
        static constexpr auto fields = std::tuple{__VA_ARGS__};    \
    }

template <>
struct Tagged<AgentEvent> {
    static constexpr std::string_view tag = "type";
    static constexpr std::string_view name = "AgentEvent";
};

VESK_WIRE_EVENT(Init, "init", field<&ae::Init::session_id>("session_id", optional_defaulted),
                field<&ae::Init::model>("model", optional_defaulted));
VESK_WIRE_EVENT(ToolCallStarted, "tool_call_started", field<&ae::ToolCallStarted::id>("id"),
                field<&ae::ToolCallStarted::name>("name"),
                field<&ae::ToolCallStarted::input_summary>("input_summary", defaulted));
VESK_WIRE_EVENT(ToolCallFinished, "tool_call_finished", field<&ae::ToolCallFinished::id>("id"),
                field<&ae::ToolCallFinished::ok>("ok"));
VESK_WIRE_EVENT(TextDelta, "text_delta", field<&ae::TextDelta::text>("text"));
VESK_WIRE_EVENT(Reasoning, "reasoning", field<&ae::Reasoning::text>("text"));
VESK_WIRE_EVENT(Stderr, "stderr", field<&ae::Stderr::line>("line"));
VESK_WIRE_EVENT(Result, "result", field<&ae::Result::success>("success"),
                field<&ae::Result::summary>("summary", defaulted),
                field<&ae::Result::raw>("raw", optional_defaulted));
VESK_WIRE_EVENT(Error, "error", field<&ae::Error::message>("message"));

}  // namespace vesk::wire

VESK_WIRE_DEFINE(vesk::wire::AgentEvent);
