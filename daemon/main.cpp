#include <malloc.h>

#include "daemon/daemon.hpp"
#include "daemon/ssh/askpass.hpp"

namespace {

// Replies are built on the request threads and freed on the network
// threads, so each thread's heap grows and shrinks by a reply at a time.
// Until glibc has seen a large block freed, every shrink past 128 KiB hands
// the pages back (a call that flushes every core's address cache) and the
// next reply faults them in again: a list of 100 sessions spent most of its
// time so. The daemon starts with fixed limits instead (setting them turns
// glibc's own adjustment off): a heap returns what it has free at its top
// past 4 MiB, so that replies do not make it shrink and grow again. The top
// of a request thread's heap is given back only so (malloc_trim returns the
// free blocks inside the heaps, not their tops): a higher limit kept tens of
// MiB after a burst of lists. Blocks of 256 KiB and more (a list of some 400
// sessions, a long history) are mapped on their own and go back to the
// system as they are freed: with hundreds of clients listing a table of a
// thousand sessions, the lists on their way out, kept in the heaps, held the
// daemon at 4.2-4.4 times its starting size, against 3.3 times so.
constexpr int heap_mmap_threshold_bytes = 256 << 10;
constexpr int heap_trim_threshold_bytes = 4 << 20;

void tune_heap() {
    mallopt(M_TRIM_THRESHOLD, heap_trim_threshold_bytes);
    mallopt(M_MMAP_THRESHOLD, heap_mmap_threshold_bytes);
}

}  // namespace

int main(int argc, char** argv) {
    // ssh's password helper is this program under another name.
    if (vesk::daemon::ssh::started_as_askpass(argc > 0 ? argv[0] : nullptr)) {
        return vesk::daemon::ssh::askpass_main(argc, argv);
    }
    tune_heap();
    return vesk::daemon::run(argc, argv);
}
