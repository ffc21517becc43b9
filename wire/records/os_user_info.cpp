#include "wire/records/os_user_info.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::OsUserInfo;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "OsUserInfo",
                   field<&R::username>("username"),
                   field<&R::uid>("uid", optional_defaulted),
                   field<&R::is_system>("is_system", defaulted),
                   field<&R::home_dir>("home_dir", optional_defaulted));

VESK_WIRE_DEFINE(vesk::wire::OsUserInfo);
