#include "wire/records/member_usage.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::MemberUsage;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "MemberUsage",
                   field<&R::context_tokens>("context_tokens"),
                   field<&R::context_window>("context_window", optional_defaulted),
                   field<&R::context_window_source>("context_window_source", optional_defaulted),
                   field<&R::context_pct>("context_pct", optional_defaulted),
                   field<&R::total_input_tokens>("total_input_tokens"),
                   field<&R::total_output_tokens>("total_output_tokens"),
                   field<&R::turns>("turns"));

VESK_WIRE_DEFINE(vesk::wire::MemberUsage);
