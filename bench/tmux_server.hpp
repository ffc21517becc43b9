#pragma once
// A private tmux server for the benchmarks that measure against tmux: its
// own socket name, no configuration file, gone with this value.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

namespace vesk::bench {

class TmuxServer {
public:
    explicit TmuxServer(std::string name) : socket_(fmt::format("vesk-bench-{}-{}", name, ::getpid())) {}
    ~TmuxServer() { std::system(fmt::format("tmux -L {} kill-server >/dev/null 2>&1", socket_).c_str()); }
    TmuxServer(const TmuxServer&) = delete;
    TmuxServer& operator=(const TmuxServer&) = delete;

    const std::string& socket() const { return socket_; }

    // Runs `tmux -L SOCKET ARGS`; exits the benchmark when it fails. The
    // server outlives the command that starts it: it must not hold a pipe of
    // ours open, so tmux runs with its streams on /dev/null.
    void run(const std::string& args) const {
        auto command = fmt::format("tmux -L {} -f /dev/null {} </dev/null >/dev/null 2>&1", socket_, args);
        if (std::system(command.c_str()) != 0) {
            fmt::print(stderr, "tmux {} failed\n", args);
            std::exit(1);
        }
    }

private:
    std::string socket_;
};

}  // namespace vesk::bench
