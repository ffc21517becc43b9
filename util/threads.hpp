#pragma once
// A thread the system will not give (a limit on processes, no room for its
// stack) is an error to report, not an exception that ends the process.

#include <string>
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

}  // namespace vesk
