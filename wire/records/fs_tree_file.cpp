#include "wire/records/fs_tree_file.hpp"

#include "wire/engine.hpp"

namespace vesk::wire {

template <>
struct Describe<FsTreeFile> {
    using R = FsTreeFile;
    static constexpr std::string_view name = "FsTreeFile";
    static constexpr auto fields = std::tuple{
        field<&R::path>("path"),
        field<&R::size>("size"),
    };
};

}  // namespace vesk::wire

VESK_WIRE_DEFINE(vesk::wire::FsTreeFile);
