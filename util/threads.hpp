#pragma once
// A thread the system will not give (a limit on processes, no room for its
// stack) is an error to report, not an exception that ends the process.

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "util/error.hpp"

namespace vesk {

template <typename Thread = std::thread, typename... Args>
Result<Thread> start_thread(Args&&... args) {
    try {
        return Thread(std::forward<Args>(args)...);
    } catch (const std::system_error& e) {
        return fail(std::string("no thread could be started: ") + e.what());
    }
}

// What `job` threw, as text; none when it returned.
template <typename Job>
std::optional<std::string> caught(Job&& job) {
    try {
        std::forward<Job>(job)();
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string(e.what());
    } catch (...) {
        return std::string("an exception of no known type");
    }
}

// A thread's function: `body` run to its end, and again after each throw
// (told to `thrown`, once a second at most). A throw that left the thread
// would end the whole process.
template <typename Body, typename Thrown>
void run_to_end(Body&& body, Thrown&& thrown) {
    while (auto what = caught(body)) {
        thrown(std::string_view(*what));
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
}

}  // namespace vesk
