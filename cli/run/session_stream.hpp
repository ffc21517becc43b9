#pragma once
// Session output on the runner's connection, as terminal output: text to
// standard output, status lines to standard error.

#include "cli/connect/transport.hpp"
#include "util/error.hpp"

namespace vesk::cli {

// Reads every frame until the session completes, the daemon reports an
// error or the connection ends. When the request has no answer of its own
// (`send`), an error arriving first is the daemon refusing it, as for an
// unknown session: that fails with "error: " and its message. The
// connection ending before the session did fails too (the daemon is gone);
// a completion or an error push after output ends the stream.
Status stream_session_output(connect::Connection& socket, bool request_answered);

}  // namespace vesk::cli
