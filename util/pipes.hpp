#pragma once
// Writing to a pipe whose reader may be gone (a program that ended, or
// closed its input, before reading all of it).
#include <sys/types.h>

#include <cstddef>

namespace vesk {

// write(2) that reports a closed reader as EPIPE and never raises SIGPIPE,
// whatever the process's disposition of it: SIGPIPE is held back in this
// thread for the call, and one the call raised is taken back. Returns what
// write(2) returns, with its errno.
ssize_t write_without_sigpipe(int fd, const void* data, std::size_t size);

}  // namespace vesk
