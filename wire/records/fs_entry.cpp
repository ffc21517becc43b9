#include "wire/records/fs_entry.hpp"

#include "wire/engine.hpp"

namespace vesk::wire {

template <>
struct Describe<FsEntry> {
    using R = FsEntry;
    static constexpr std::string_view name = "FsEntry";
    static constexpr auto fields = std::tuple{
        field<&R::name>("name"),
        field<&R::path>("path"),
        field<&R::kind>("kind"),
        field<&R::size>("size"),
        field<&R::modified>("modified", optional_defaulted),
        field<&R::is_symlink_dir>("is_symlink_dir", defaulted),
    };
};

}  // namespace vesk::wire

VESK_WIRE_DEFINE(vesk::wire::FsEntry);
