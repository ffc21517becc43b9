#include "wire/records/fs_entry.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::FsEntry;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "FsEntry",
                   field<&R::name>("name"),
                   field<&R::path>("path"),
                   field<&R::kind>("kind"),
                   field<&R::size>("size"),
                   field<&R::modified>("modified", optional_defaulted),
                   field<&R::is_symlink_dir>("is_symlink_dir", defaulted));

VESK_WIRE_DEFINE(vesk::wire::FsEntry);
