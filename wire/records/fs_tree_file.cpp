#include "wire/records/fs_tree_file.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::FsTreeFile;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "FsTreeFile",
                   field<&R::path>("path"),
                   field<&R::size>("size"));

VESK_WIRE_DEFINE(vesk::wire::FsTreeFile);
