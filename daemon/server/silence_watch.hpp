#pragma once
// Tells a silent WebSocket peer from a gone one: quiet for half the idle
// time, the peer is pinged; quiet for all of it, the connection ends. Beast's
// own idle timeout sets its timer again at the start of every read, a timer
// system call per frame (3–5 µs on a VM) and a cancelled wait to run; this
// watch only notes the time of each frame and sets its timer again when it
// fires, from the last frame heard.

#include <chrono>
#include <functional>
#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>

namespace vesk::daemon {

class SilenceWatch {
public:
    using Clock = std::chrono::steady_clock;

    using Hold = std::shared_ptr<void>;

    explicit SilenceWatch(boost::asio::any_io_executor executor) : timer_(std::move(executor)) {}

    // A frame (data or control) came from the peer. On the timer's executor.
    void heard() noexcept { last_heard_ = Clock::now(); }

    // Watches from now on; `ping` and `expire` are called on the timer's
    // executor, `expire` once, after which the watch is over. `hold` is kept
    // by the pending wait, and handed to `ping`: what the callbacks touch.
    void start(Clock::duration idle, Hold hold, std::function<void(const Hold&)> ping, std::function<void()> expire) {
        idle_ = idle;
        ping_ = std::move(ping);
        expire_ = std::move(expire);
        heard();
        arm(std::move(hold), last_heard_ + idle_ / 2);
    }

    // On the timer's executor: no callback runs after it.
    void stop() {
        stopped_ = true;
        timer_.cancel();
    }

private:
    void arm(Hold hold, Clock::time_point at) {
        timer_.expires_at(at);
        timer_.async_wait([this, hold = std::move(hold)](const boost::system::error_code& ec) mutable {
            if (!ec && !stopped_) fire(std::move(hold));
        });
    }

    void fire(Hold hold) {
        auto quiet = Clock::now() - last_heard_;
        if (quiet >= idle_) {
            stopped_ = true;
            return expire_();
        }
        bool pinging = quiet >= idle_ / 2;
        // One ping per silence: a later fire of the same silence only waits for its end.
        if (pinging && pinged_for_ != last_heard_) {
            pinged_for_ = last_heard_;
            ping_(hold);
        }
        arm(std::move(hold), last_heard_ + (pinging ? idle_ : idle_ / 2));
    }

    boost::asio::steady_timer timer_;
    Clock::duration idle_{};
    Clock::time_point last_heard_{};
    Clock::time_point pinged_for_{};
    bool stopped_ = false;
    std::function<void(const Hold&)> ping_;
    std::function<void()> expire_;
};

}  // namespace vesk::daemon
