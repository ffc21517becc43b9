#include "app/core/commands/blocking.hpp"

#include "app/core/pool_call.hpp"

namespace vesk::app {
namespace {

constexpr std::size_t blocking_threads = 2;

// Never destroyed: a body still running when the app ends is not waited for
// (its caller was stopped and its answer is dropped).
boost::asio::thread_pool& blocking_pool() {
    static auto* pool = new boost::asio::thread_pool(blocking_threads);
    return *pool;
}

}  // namespace

Task<CommandAnswer> run_blocking(std::function<CommandAnswer()> body) {
    auto work = run_on_pool(blocking_pool(), std::move(body));
    CommandAnswer answer = co_await std::move(work);
    co_return answer;
}

}  // namespace vesk::app
