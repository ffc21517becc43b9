#include "wire/records/member_usage.hpp"

#include "wire/engine.hpp"

namespace vesk::wire {

template <>
struct Describe<MemberUsage> {
    using R = MemberUsage;
    static constexpr std::string_view name = "MemberUsage";
    static constexpr auto fields = std::tuple{
        field<&R::context_tokens>("context_tokens"),
        field<&R::context_window>("context_window", optional_defaulted),
        field<&R::context_window_source>("context_window_source", optional_defaulted),
        field<&R::context_pct>("context_pct", optional_defaulted),
        field<&R::total_input_tokens>("total_input_tokens"),
        field<&R::total_output_tokens>("total_output_tokens"),
        field<&R::turns>("turns"),
    };
};

}  // namespace vesk::wire

VESK_WIRE_DEFINE(vesk::wire::MemberUsage);
