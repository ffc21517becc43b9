#include "cli/runner.hpp"

#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cli/commands/cli.hpp"
#include "util/env.hpp"
#include "util/log.hpp"

namespace vesk::cli {

namespace {

// Carrying out a command value is the work of the command handlers.
int dispatch(const Cli&) {
    fmt::print(stderr, "Error: this subcommand is not available in this build yet\n");
    return 1;
}

}  // namespace

int run(int argc, char** argv) {
    migrate_env_prefix();
    log::init_stderr(spdlog::level::warn);

    const std::vector<std::string> words(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = parse_cli(words, args::process_env());
    if (const auto* exit = std::get_if<args::Exit>(&parsed)) {
        std::fputs(exit->out.c_str(), stdout);
        std::fputs(exit->err.c_str(), stderr);
        return exit->status;
    }
    return dispatch(std::get<Cli>(parsed));
}

}  // namespace vesk::cli
