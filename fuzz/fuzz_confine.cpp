// Path confinement on random component sequences (names, links in and out
// of the root, "..", ".", empty parts and NUL bytes): whatever `confine` and
// `confine_place` accept must resolve inside the root, to the very place
// the system resolves the path to, and a NUL must never pass.

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "daemon/projects/paths.hpp"

namespace {

namespace fs = std::filesystem;
using vesk::daemon::LastLink;

struct Tree {
    fs::path base;
    fs::path root;
    fs::path real_root;
    Tree() {
        char name[] = "/tmp/vesk-fuzz-confine-XXXXXX";
        base = ::mkdtemp(name);
        root = base / "root";
        fs::create_directories(root / "a" / "b");
        fs::create_directories(base / "outside");
        std::ofstream(root / "f") << "f";
        std::ofstream(base / "outside" / "secret") << "s";
        fs::create_symlink("a", root / "in");
        fs::create_symlink("../outside", root / "out");
        fs::create_symlink(root / "a", root / "abs_in");
        fs::create_symlink("/", root / "slash");
        fs::create_symlink("loop", root / "loop");
        fs::create_symlink("b/../..", root / "a" / "up");
        fs::create_symlink("f", root / "a" / "dangling");
        real_root = fs::canonical(root);
    }
    ~Tree() {
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

const Tree& tree() {
    static const Tree t;
    return t;
}

// One component per byte pair: a name of the tree, a spelling, or raw bytes.
std::string path_of(const std::uint8_t* data, std::size_t size) {
    static const char* const parts[] = {"a", "b", "f", "in", "out", "abs_in", "slash", "loop", "up",
                                        "dangling", "..", ".", "", "new", "outside", "secret"};
    std::string out;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        if (!out.empty() || data[i] & 0x80) out += '/';
        auto pick = data[i + 1];
        if (pick < 0xe0) out += parts[pick % (sizeof parts / sizeof *parts)];
        else if (pick < 0xf0) out += '\0';
        else out += static_cast<char>(pick & 0x7f);
    }
    return out;
}

// Where the descriptor's folder really is.
fs::path folder_of(int fd) {
    std::error_code ec;
    return fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fd), ec);
}

void check(const std::string& text, LastLink last) {
    const auto& t = tree();
    auto resolved = vesk::daemon::confine(t.root, text, last);
    if (text.find('\0') != std::string::npos && resolved) std::abort();
    if (!resolved) return;
    if (!vesk::daemon::is_within(t.real_root, *resolved)) std::abort();
    // What the system makes of the result: inside the root, and the same
    // place as the path named under the root (when it exists).
    std::error_code ec;
    auto parent_real = fs::weakly_canonical(resolved->parent_path(), ec);
    if (!ec && *resolved != t.real_root && !vesk::daemon::is_within(t.real_root, parent_real)) std::abort();
    if (last == LastLink::follow) {
        auto by_system = fs::canonical(t.root / fs::path(text), ec);
        if (!ec) {
            auto ours = fs::canonical(*resolved, ec);
            if (!ec && ours != by_system) std::abort();
        }
    }
    auto place = vesk::daemon::confine_place(t.root, text, last);
    if (!place) return;
    auto dir = folder_of(place->dir.get());
    if (!vesk::daemon::is_within(t.real_root, dir)) std::abort();
    if (place->name == ".") {
        if (dir != place->path) std::abort();
    } else if (dir != place->path.parent_path() || place->name.find('/') != std::string::npos ||
               place->name == "..") {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    auto text = path_of(data + 1, size - 1);
    check(text, data[0] & 1 ? LastLink::keep : LastLink::follow);
    return 0;
}
