#include "cli/runner.hpp"

#include <cstdio>
#include <string_view>

#include <fmt/format.h>

#include "util/log.hpp"
#include "util/version.hpp"

namespace vesk::cli {

int run(int argc, char** argv) {
    log::init_stderr(spdlog::level::warn);
    if (argc == 2 && (std::string_view(argv[1]) == "--version" || std::string_view(argv[1]) == "-V")) {
        fmt::print("vesk {}\n", version);
        return 0;
    }
    fmt::print(stderr, "usage: vesk --version\n");
    return 2;
}

}  // namespace vesk::cli
