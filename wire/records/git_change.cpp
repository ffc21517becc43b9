#include "wire/records/git_change.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::GitChange;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "GitChange",
                   field<&R::path>("path"),
                   field<&R::status>("status"),
                   field<&R::old_path>("old_path", optional_defaulted));

VESK_WIRE_DEFINE(vesk::wire::GitChange);
