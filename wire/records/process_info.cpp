#include "wire/records/process_info.hpp"

#include "wire/engine.hpp"

namespace vesk::wire {

template <>
struct Describe<ProcessInfo> {
    using R = ProcessInfo;
    static constexpr std::string_view name = "ProcessInfo";
    static constexpr auto fields = std::tuple{
        field<&R::pid>("pid"),
        field<&R::working_dir>("working_dir", optional_defaulted),
        field<&R::cmdline>("cmdline", optional_defaulted),
    };
};

}  // namespace vesk::wire

VESK_WIRE_DEFINE(vesk::wire::ProcessInfo);
