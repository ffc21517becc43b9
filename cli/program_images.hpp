#pragma once
// The program images `vesk` carries inside its own file: `veskd` and
// `vesk-runas`, appended after the ELF image at build time (the loader maps
// only what the ELF headers name, so the bytes after it are plain data).
//
// Layout of the end of the file:
//
//     <ELF> <image 1> ... <image n> <table> <trailer>
//     table:   per image: u32 name length, name bytes, u64 offset, u64 size
//     trailer: "VESKIMG1", u64 table offset, u64 table size (little-endian)
//
// Written by tools/pack_programs.cpp, read here.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace vesk::cli {

inline constexpr std::string_view image_trailer_magic = "VESKIMG1";
inline constexpr std::size_t image_trailer_bytes = 24;

struct ProgramImage {
    std::string name;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// The images listed at the end of `file`; empty when it carries none.
std::vector<ProgramImage> read_image_table(const std::filesystem::path& file);

// Copies image `image` of `file` to `destination` (as platform/program_files.hpp writes programs).
Status write_image(const std::filesystem::path& file, const ProgramImage& image,
                   const std::filesystem::path& destination);

}  // namespace vesk::cli
