#include "wire/records/git_change.hpp"

#include "wire/engine.hpp"

namespace vesk::wire {

template <>
struct Describe<GitChange> {
    using R = GitChange;
    static constexpr std::string_view name = "GitChange";
    static constexpr auto fields = std::tuple{
        field<&R::path>("path"),
        field<&R::status>("status"),
        field<&R::old_path>("old_path", optional_defaulted),
    };
};

}  // namespace vesk::wire

VESK_WIRE_DEFINE(vesk::wire::GitChange);
