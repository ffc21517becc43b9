#include "util/pipes.hpp"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace vesk {
namespace {

bool sigpipe_pending() {
    sigset_t pending;
    sigemptyset(&pending);
    return ::sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
}

}  // namespace

ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size) {
    sigset_t pipe_only, before;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    // One already pending is someone else's: it stays.
    bool had_pending = sigpipe_pending();
    ::pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    ssize_t n = ::write(fd, data, size);
    int error = errno;
    // A reader gone raises SIGPIPE even when part of the data went in.
    if (!had_pending && sigpipe_pending()) {
        const timespec no_wait{0, 0};
        while (::sigtimedwait(&pipe_only, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    errno = error;
    return n;
}

}  // namespace vesk
