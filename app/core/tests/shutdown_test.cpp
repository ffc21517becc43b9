// The core stopped while work it began is still in flight: the process must
// live on. Each case runs in a child process, since the fault it guards
// against is std::terminate.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <latch>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "app/core/commands/blocking.hpp"
#include "app/core/tests/harness.hpp"
#include "util/files.hpp"
#include "util/testing/http_server.hpp"
#include "util/testing/support.hpp"

namespace vesk::app {
namespace {

using testing::Harness;
namespace fake = vesk::testing;

constexpr auto poll_step = std::chrono::milliseconds(10);

Task<> wait_blocking(std::latch& both) {
    std::function<CommandAnswer()> body = [&both] {
        both.arrive_and_wait();
        return answer_null();
    };
    co_await run_blocking(std::move(body));
}

// Returns once two blocking bodies ran side by side, so every worker has
// finished what it was doing before (a body that outlived its caller).
void wait_until_blocking_workers_are_free() {
    net::io_context io;
    std::latch both(2);
    spawn_task(io.get_executor(), wait_blocking(both));
    spawn_task(io.get_executor(), wait_blocking(both));
    io.run();
}

// Runs `body` in a child process with its standard error in `log`; the
// child's exit status, or -signal when a signal ended it.
int run_in_child(const std::filesystem::path& log, const std::function<int()>& body) {
    pid_t child = ::fork();
    if (child == 0) {
        int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) ::dup2(fd, STDERR_FILENO);
        ::_exit(body());
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return -1000;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

// The update check the settings view starts: the server takes the request and
// never answers, the core stops meanwhile, and the check ends afterwards.
int stop_during_update_check() {
    std::optional<fake::HttpServer> server(std::in_place);
    ::setenv("VESK_UPDATE_CA_FILE", server->ca_file().c_str(), 1);
    server->serve("/manifest.json", {.hold = true});
    {
        Harness app;
        auto answer = app.start("check_remote_manifest",
                                R"({"manifestUrl":")" + server->url("/manifest.json") + R"(","token":null})");
        while (server->requests().empty()) std::this_thread::sleep_for(poll_step);
        app.core().shutdown();
    }
    server.reset();  // the held request ends here; its body returns on the worker
    wait_until_blocking_workers_are_free();
    return 0;
}

TEST(CoreShutdown, WorkStillInFlightEndsQuietlyWhenTheCoreStops) {
    fake::TempDir dir;
    auto log = dir.path() / "stderr";
    int status = run_in_child(log, stop_during_update_check);
    EXPECT_EQ(status, 0) << read_whole_file(log).value_or("(no output)");
}

}  // namespace
}  // namespace vesk::app
