#include "wire/agent_event.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;
namespace ae = vesk::wire::agent_event;

#define VESK_WIRE_EVENT(Type, Wire, ...) VESK_WIRE_DESCRIBE_VARIANT(ae::Type, "AgentEvent", #Type, Wire, __VA_ARGS__)

VESK_WIRE_DESCRIBE_TAGGED(AgentEvent, "type", "AgentEvent");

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

VESK_WIRE_DEFINE(vesk::wire::AgentEvent);
