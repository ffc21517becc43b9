#pragma once

namespace vesk::cli {

// The whole command-line program; returns the process exit status.
int run(int argc, char** argv);

}  // namespace vesk::cli
