#include "wire/records/process_info.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::ProcessInfo;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "ProcessInfo",
                   field<&R::pid>("pid"),
                   field<&R::working_dir>("working_dir", optional_defaulted),
                   field<&R::cmdline>("cmdline", optional_defaulted));

VESK_WIRE_DEFINE(vesk::wire::ProcessInfo);
