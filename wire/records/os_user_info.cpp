#include "wire/records/os_user_info.hpp"

#include "wire/engine.hpp"

namespace vesk::wire {

template <>
struct Describe<OsUserInfo> {
    using R = OsUserInfo;
    static constexpr std::string_view name = "OsUserInfo";
    static constexpr auto fields = std::tuple{
        field<&R::username>("username"),
        field<&R::uid>("uid", optional_defaulted),
        field<&R::is_system>("is_system", defaulted),
        field<&R::home_dir>("home_dir", optional_defaulted),
    };
};

}  // namespace vesk::wire

VESK_WIRE_DEFINE(vesk::wire::OsUserInfo);
