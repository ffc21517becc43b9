#include <malloc.h>

#include "cli/runner.hpp"

namespace {

// A command lives for milliseconds: its heap goes back to the system at exit
// rather than after every large free, and grows in large steps (each trim,
// growth or mapping is a system call, a trimmed one a TLB flush). The
// background update check shares the heap instead of setting up its own.
constexpr int heap_trim_threshold_bytes = 64 << 20;
constexpr int heap_mmap_threshold_bytes = 32 << 20;  // the largest the allocator takes
constexpr int heap_top_pad_bytes = 1 << 20;

void tune_heap() {
    mallopt(M_TRIM_THRESHOLD, heap_trim_threshold_bytes);
    mallopt(M_MMAP_THRESHOLD, heap_mmap_threshold_bytes);
    mallopt(M_TOP_PAD, heap_top_pad_bytes);
    mallopt(M_ARENA_MAX, 1);
}

}  // namespace

int main(int argc, char** argv) {
    tune_heap();
    return vesk::cli::run(argc, argv);
}
