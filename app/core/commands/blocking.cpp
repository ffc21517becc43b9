#include "app/core/commands/blocking.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace vesk::app {
namespace {

constexpr std::size_t blocking_threads = 2;

// Never destroyed: a body still running when the app ends is not waited for.
boost::asio::thread_pool& blocking_pool() {
    static auto* pool = new boost::asio::thread_pool(blocking_threads);
    return *pool;
}

Task<CommandAnswer> body_task(std::function<CommandAnswer()> body) { co_return body(); }

}  // namespace

Task<CommandAnswer> run_blocking(std::function<CommandAnswer()> body) {
    auto work = boost::asio::co_spawn(blocking_pool(), body_task(std::move(body)), boost::asio::use_awaitable);
    CommandAnswer answer = co_await std::move(work);
    co_return answer;
}

}  // namespace vesk::app
