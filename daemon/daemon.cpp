#include "daemon/daemon.hpp"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "util/version.hpp"

namespace vesk::daemon {

int run(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
        fmt::print("veskd {}\n", version);
        return 0;
    }
    fmt::print(stderr, "usage: veskd --version\n");
    return 2;
}

}  // namespace vesk::daemon
