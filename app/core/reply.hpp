#pragma once
// A one-shot reply: a command waits on it (with a limit), the event loop
// answers it once. Dropping every sender closes it.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/core/runtime.hpp"

namespace vesk::app {

enum class ReplyEnd { closed, timed_out };

// The outcome a command gets: its value, or an error text (a redirect is
// "redirect:" and the leader's address).
template <class T>
using ReplyOutcome = std::expected<T, std::string>;

template <class T>
class Reply {
public:
    explicit Reply(Executor ex) : state_(std::make_shared<State>(ex)) {}

    // Answers once; later answers are dropped.
    void send(ReplyOutcome<T> outcome) const {
        if (state_->value || state_->closed) return;
        state_->value = std::move(outcome);
        state_->timer.cancel();
    }
    // The waiting command sees its reply channel closed.
    void close() const {
        state_->closed = true;
        state_->timer.cancel();
    }
    bool answered() const { return state_->value.has_value(); }

    Task<std::expected<ReplyOutcome<T>, ReplyEnd>> wait(Millis limit) const {
        auto state = state_;
        if (!state->value && !state->closed) {
            state->timer.expires_after(limit);
            co_await state->timer.async_wait(net::as_tuple(net::use_awaitable));
        }
        if (state->value) co_return std::move(*state->value);
        co_return std::unexpected(state->closed ? ReplyEnd::closed : ReplyEnd::timed_out);
    }

    bool operator==(const Reply& other) const { return state_ == other.state_; }

private:
    struct State {
        explicit State(Executor ex) : timer(ex) {}
        net::steady_timer timer;
        std::optional<ReplyOutcome<T>> value;
        bool closed = false;
    };
    std::shared_ptr<State> state_;
};

struct Unit {};

}  // namespace vesk::app
