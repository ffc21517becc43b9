#include "cli/output.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vesk::cli::exchange {

namespace {

std::atomic<int> first_stdout_error{0};

void note_stdout_error(int error) {
    int none = 0;
    first_stdout_error.compare_exchange_strong(none, error != 0 ? error : EIO);
}

}  // namespace

// Written around the standard stream: through its buffer, a table longer
// than the buffer went out in several writes.
void print_out(std::string_view text) {
    if (std::fflush(stdout) != 0) note_stdout_error(errno);
    while (!text.empty()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        // Kept for the end of the run: a result that went nowhere is no success.
        if (n < 0) return note_stdout_error(errno);
        if (n == 0) return note_stdout_error(EIO);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

int stdout_failure() {
    if (std::fflush(stdout) != 0) note_stdout_error(errno);
    if (std::ferror(stdout)) note_stdout_error(EIO);
    return first_stdout_error.load();
}

Error stdout_failure_error(int error) { return Error(std::strerror(error)).wrap("writing standard output"); }

}  // namespace vesk::cli::exchange
