// A write to a pipe whose reader is gone is an error value, with SIGPIPE in
// its default (deadly) state, and leaves the thread's signals as they were.

#include "util/pipes.hpp"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

namespace vesk {
namespace {

bool pending_sigpipe() {
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

bool blocked_sigpipe() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

struct PipeEnds {
    int read = -1, write = -1;
    PipeEnds() {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        read = fds[0];
        write = fds[1];
    }
    ~PipeEnds() {
        if (read >= 0) ::close(read);
        if (write >= 0) ::close(write);
    }
    void close_reader() { ::close(std::exchange(read, -1)); }
};

TEST(WriteWithoutSigpipe, AGoneReaderIsEpipeAndNoSignal) {
    auto previous = ::signal(SIGPIPE, SIG_DFL);
    struct Case {
        const char* name;
        std::size_t bytes;
        bool reader_reads_some;  // the reader takes a little, then closes mid-write
    };
    const Case cases[] = {
        {"a small write after the reader closed", 3, false},
        {"a write larger than the pipe holds, the reader closing mid-way", 1 << 20, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PipeEnds p;
        std::thread reader;
        if (c.reader_reads_some) {
            reader = std::thread([&] {
                char some[4096];
                (void)::read(p.read, some, sizeof some);
                p.close_reader();
            });
        } else {
            p.close_reader();
        }
        const std::string data(c.bytes, 'x');
        std::size_t done = 0;
        ssize_t n = 0;
        while (done < data.size()) {
            n = write_without_sigpipe(p.write, data.data() + done, data.size() - done);
            if (n < 0) break;
            done += static_cast<std::size_t>(n);
        }
        int error = errno;
        if (reader.joinable()) reader.join();
        EXPECT_EQ(n, -1);
        EXPECT_EQ(error, EPIPE);
        EXPECT_LT(done, data.size());
        EXPECT_FALSE(pending_sigpipe());
        EXPECT_FALSE(blocked_sigpipe());
    }
    ::signal(SIGPIPE, previous);
}

TEST(WriteWithoutSigpipe, ASignalPendingBeforeStaysPending) {
    sigset_t pipe_only, before;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, &before);
    ::raise(SIGPIPE);
    PipeEnds p;
    p.close_reader();
    EXPECT_EQ(write_without_sigpipe(p.write, "x", 1), -1);
    EXPECT_TRUE(pending_sigpipe());
    EXPECT_TRUE(blocked_sigpipe());
    const timespec no_wait{0, 0};
    EXPECT_EQ(sigtimedwait(&pipe_only, nullptr, &no_wait), SIGPIPE);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

}  // namespace
}  // namespace vesk
