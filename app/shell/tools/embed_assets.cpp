// vesk_embed_assets: turns the front end's build output into the asset table
// compiled into vesk-app. Every file is compressed on its own as one brotli
// stream; the compressed bytes go into one blob that the generated source
// pulls in with `.incbin` (a multi-megabyte array initialiser would cost the
// compiler far more), and the source holds the entries, their SHA-256 and
// the script-hash list.
//
//   vesk_embed_assets DIST PLACEHOLDER OUT.cpp OUT.bin DEPFILE
//
// DIST is used when it holds an index.html, PLACEHOLDER otherwise. DEPFILE
// names every file and folder read, and the nearest existing folder above
// DIST, so the table is made again when the front end is (re)built.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace fs = std::filesystem;

namespace {

// Quality 9 of 11: within a few percent of the best size, at a fraction of
// the build time for a multi-megabyte front end.
constexpr int brotli_quality = 9;
constexpr int brotli_window_bits = 22;

struct Asset {
    std::string key;  // "/assets/index.js"
    fs::path path;
    std::string data;  // uncompressed
};

bool read_file(const fs::path& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

std::string compress(const std::string& data) {
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(brotli_quality, brotli_window_bits, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        return {};
    }
    out.resize(size);
    return out;
}

std::vector<unsigned char> sha256(const std::string& data) {
    std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
    unsigned int size = 0;
    EVP_Digest(data.data(), data.size(), digest.data(), &size, EVP_sha256(), nullptr);
    digest.resize(size);
    return digest;
}

std::string hex(const std::vector<unsigned char>& bytes) {
    std::string out;
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

std::string base64(const std::vector<unsigned char>& bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
    return out;
}

// A C++ string literal for any bytes: everything but letters, digits and a
// few safe marks is written as an octal escape.
std::string literal(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_' || c == '@' || c == ' ') {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("\\{:03o}", c);
        }
    }
    return out + "\"";
}

// Make-style escaping of a path in a depfile.
std::string dep_path(const fs::path& path) {
    std::string out;
    for (char c : path.string()) {
        if (c == ' ' || c == '#' || c == ':' || c == '\\') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

bool collect(const fs::path& root, std::vector<Asset>& assets, std::vector<fs::path>& folders) {
    std::error_code ec;
    folders.push_back(root);
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory()) {
            folders.push_back(it->path());
            continue;
        }
        if (!it->is_regular_file()) continue;
        Asset asset;
        asset.path = it->path();
        asset.key = "/" + fs::relative(it->path(), root).generic_string();
        if (!read_file(asset.path, asset.data)) {
            std::cerr << "vesk_embed_assets: cannot read " << asset.path << "\n";
            return false;
        }
        assets.push_back(std::move(asset));
    }
    if (ec) {
        std::cerr << "vesk_embed_assets: cannot list " << root << ": " << ec.message() << "\n";
        return false;
    }
    std::sort(assets.begin(), assets.end(), [](const Asset& a, const Asset& b) { return a.key < b.key; });
    return true;
}

fs::path nearest_existing(fs::path path) {
    while (!path.empty() && !fs::exists(path)) path = path.parent_path();
    return path;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::cerr << "usage: vesk_embed_assets DIST PLACEHOLDER OUT.cpp OUT.bin DEPFILE\n";
        return 2;
    }
    const fs::path dist = argv[1], placeholder = argv[2], out_cpp = argv[3], out_bin = argv[4], depfile = argv[5];
    const fs::path root = fs::exists(dist / "index.html") ? dist : placeholder;

    std::vector<Asset> assets;
    std::vector<fs::path> folders;
    if (!collect(root, assets, folders)) return 1;

    std::string blob;
    std::string entries;
    std::string scripts;
    std::size_t script_count = 0;
    for (const Asset& asset : assets) {
        std::string packed = compress(asset.data);
        if (packed.empty() && !asset.data.empty()) {
            std::cerr << "vesk_embed_assets: brotli failed on " << asset.path << "\n";
            return 1;
        }
        auto digest = sha256(asset.data);
        entries += fmt::format("    {{{}, {}, {}, \"{}\"}},\n", literal(asset.key), blob.size(), packed.size(), hex(digest));
        if (asset.key.ends_with(".js")) {
            scripts += fmt::format("    \"'sha256-{}'\",\n", base64(digest));
            ++script_count;
        }
        blob += packed;
    }

    std::string incbin_path;
    for (char c : fs::absolute(out_bin).string()) {
        if (c == '"' || c == '\\') incbin_path += '\\';
        incbin_path += c;
    }

    std::string source = fmt::format(
        "// Generated by vesk_embed_assets from {}; do not edit.\n"
        "#include \"app/shell/embedded_assets.hpp\"\n\n"
        "extern \"C\" const unsigned char vesk_embedded_asset_blob[];\n"
        "__asm__(\".section .rodata\\n.balign 16\\n.global vesk_embedded_asset_blob\\n"
        ".type vesk_embedded_asset_blob, @object\\nvesk_embedded_asset_blob:\\n"
        ".incbin \\\"{}\\\"\\n.byte 0\\n.previous\\n\");\n\n"
        "namespace vesk::app {{\nnamespace {{\n"
        "constexpr EmbeddedAssetRow rows[] = {{\n{}    {{nullptr, 0, 0, nullptr}},\n}};\n"
        "constexpr const char* script_hashes[] = {{\n{}    nullptr,\n}};\n"
        "}}  // namespace\n\n"
        "EmbeddedAssetRows embedded_asset_rows() {{\n"
        "    return {{rows, {}, vesk_embedded_asset_blob, script_hashes, {}}};\n"
        "}}\n\n}}  // namespace vesk::app\n",
        literal(root.generic_string()), incbin_path, entries, scripts, assets.size(), script_count);

    {
        std::ofstream out(out_bin, std::ios::binary | std::ios::trunc);
        out << blob;
        if (!out) {
            std::cerr << "vesk_embed_assets: cannot write " << out_bin << "\n";
            return 1;
        }
    }
    {
        std::ofstream out(out_cpp, std::ios::trunc);
        out << source;
        if (!out) {
            std::cerr << "vesk_embed_assets: cannot write " << out_cpp << "\n";
            return 1;
        }
    }
    std::ofstream deps(depfile, std::ios::trunc);
    deps << dep_path(out_cpp) << ":";
    for (const Asset& asset : assets) deps << " \\\n  " << dep_path(asset.path);
    for (const fs::path& folder : folders) deps << " \\\n  " << dep_path(folder);
    if (root != dist) deps << " \\\n  " << dep_path(nearest_existing(dist));
    deps << "\n";
    return deps ? 0 : 1;
}
