#pragma once

namespace vesk::daemon {

// The whole daemon program; returns the process exit status.
int run(int argc, char** argv);

}  // namespace vesk::daemon
