#pragma once
// Every command's standard output, and whether any of it went nowhere: a
// run whose results could not be written out does not succeed.

#include <string_view>

#include "util/error.hpp"

namespace vesk::cli::exchange {

// A whole result in one write (a long table too), after anything buffered.
// A failed write is kept for stdout_failure.
void print_out(std::string_view text);

// The errno of the first write to standard output that failed (through
// print_out or the stream), 0 while none did.
int stdout_failure();

// "writing standard output" over the system's text for `error`.
Error stdout_failure_error(int error);

}  // namespace vesk::cli::exchange
