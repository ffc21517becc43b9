#include "cli/program_images.hpp"

#include <fstream>

#include <fmt/format.h>

#include "cli/settings_files.hpp"
#include "platform/program_files.hpp"

namespace vesk::cli {
namespace {

constexpr std::uint64_t max_table_bytes = 64 * 1024;
constexpr std::size_t copy_block_bytes = 1 << 20;

std::uint64_t le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

std::vector<ProgramImage> read_image_table(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::error_code ec;
    auto size = std::filesystem::file_size(file, ec);
    if (!in || ec || size < image_trailer_bytes) return {};
    unsigned char trailer[image_trailer_bytes];
    in.seekg(static_cast<std::streamoff>(size - image_trailer_bytes));
    in.read(reinterpret_cast<char*>(trailer), sizeof trailer);
    if (!in || std::string_view(reinterpret_cast<char*>(trailer), 8) != image_trailer_magic) return {};
    auto table_offset = le64(trailer + 8);
    auto table_size = le64(trailer + 16);
    if (table_size > max_table_bytes || table_offset + table_size != size - image_trailer_bytes) return {};
    std::vector<unsigned char> table(table_size);
    in.seekg(static_cast<std::streamoff>(table_offset));
    in.read(reinterpret_cast<char*>(table.data()), static_cast<std::streamsize>(table.size()));
    if (!in) return {};
    std::vector<ProgramImage> images;
    std::size_t at = 0;
    while (at < table.size()) {
        if (table.size() - at < 4) return {};
        auto name_size = le32(table.data() + at);
        at += 4;
        if (table.size() - at < name_size + 16ULL) return {};
        ProgramImage image{std::string(reinterpret_cast<char*>(table.data() + at), name_size)};
        at += name_size;
        image.offset = le64(table.data() + at);
        image.size = le64(table.data() + at + 8);
        at += 16;
        // An image lies wholly before the table.
        if (image.offset > table_offset || image.size > table_offset - image.offset) return {};
        images.push_back(std::move(image));
    }
    return images;
}

Status write_image(const std::filesystem::path& file, const ProgramImage& image,
                   const std::filesystem::path& destination) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return fail(fmt::format("reading {}", display_path(file)));
    in.seekg(static_cast<std::streamoff>(image.offset));
    VESK_TRY(auto staged, StagedFile::create(destination, platform::program_mode));
    std::vector<char> block(copy_block_bytes);
    for (std::uint64_t left = image.size; left > 0;) {
        auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        in.read(block.data(), static_cast<std::streamsize>(want));
        if (static_cast<std::size_t>(in.gcount()) != want) {
            return fail(fmt::format("the {} carried in {} is cut short", image.name, display_path(file)));
        }
        VESK_TRY_STATUS(staged.append(std::string_view(block.data(), want)));
        left -= want;
    }
    return staged.commit();
}

}  // namespace vesk::cli
