// Build step: appends program images to a program (see cli/program_images.hpp).
//     vesk_pack PROGRAM NAME=FILE...
// A program that already carries images has them replaced, so a rerun on
// the same file gives the same result.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/program_images.hpp"

namespace {

void put64(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

void put32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

bool read_file(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: vesk_pack PROGRAM NAME=FILE...\n");
        return 2;
    }
    std::string program_path = argv[1];
    std::string program;
    if (!read_file(program_path, program)) {
        std::fprintf(stderr, "vesk_pack: cannot read %s\n", program_path.c_str());
        return 1;
    }
    auto old = vesk::cli::read_image_table(program_path);
    if (!old.empty()) program.resize(old.front().offset);  // the first image starts where the ELF ends
    std::string table;
    for (int i = 2; i < argc; ++i) {
        std::string arg = argv[i];
        auto eq = arg.find('=');
        std::string image;
        if (eq == std::string::npos || !read_file(arg.substr(eq + 1), image)) {
            std::fprintf(stderr, "vesk_pack: cannot read image %s\n", arg.c_str());
            return 1;
        }
        std::string name = arg.substr(0, eq);
        put32(table, static_cast<std::uint32_t>(name.size()));
        table += name;
        put64(table, program.size());
        put64(table, image.size());
        program += image;
    }
    std::string trailer(vesk::cli::image_trailer_magic);
    put64(trailer, program.size());
    put64(trailer, table.size());
    program += table;
    program += trailer;
    auto temporary = program_path + ".packing";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(program.data(), static_cast<std::streamsize>(program.size()));
        if (!out) {
            std::fprintf(stderr, "vesk_pack: cannot write %s\n", temporary.c_str());
            return 1;
        }
    }
    std::error_code ec;
    std::filesystem::permissions(temporary, std::filesystem::perms(0755), ec);
    std::filesystem::rename(temporary, program_path, ec);
    if (ec) {
        std::fprintf(stderr, "vesk_pack: cannot replace %s: %s\n", program_path.c_str(), ec.message().c_str());
        return 1;
    }
    return 0;
}
