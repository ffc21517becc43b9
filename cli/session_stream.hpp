#pragma once
// Session output on the runner's connection, as terminal output: text to
// standard output, status lines to standard error.

#include "cli/connect/transport.hpp"

namespace vesk::cli {

// Reads every frame until the session completes, the daemon reports an
// error or the connection ends. Never fails: every way of stopping is the
// end of the stream.
void stream_session_output(connect::Connection& socket);

}  // namespace vesk::cli
