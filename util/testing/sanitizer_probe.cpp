// A program whose only work is one fault its sanitizer reports: a read past
// a heap block (address), a data race between two threads (thread). The
// test `sanitized_test.AChildsReportFailsTheTest` starts it as a child whose
// end nobody looks at, so only the launcher can see the report.
#include <cstdio>
#include <thread>

namespace {

#if defined(__SANITIZE_THREAD__)
int shared_count = 0;  // written by two threads with no lock: the race

int fault() {
    std::thread other([] { ++shared_count; });
    ++shared_count;
    other.join();
    return shared_count;
}
#else
int fault() {
    volatile int* block = new int[4];
    int past_the_end = block[4];
    delete[] block;
    return past_the_end;
}
#endif

}  // namespace

int main() {
    std::printf("%d\n", fault());
    return 0;
}
