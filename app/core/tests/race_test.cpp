// The connection race: candidate start times, de-duplication, the limit.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "app/core/connection.hpp"
#include "app/core/core_internal.hpp"
#include "app/core/state.hpp"
#include "app/core/tests/harness.hpp"
#include "util/testing/fake_daemon.hpp"

namespace vesk::app {
namespace {

using namespace std::chrono_literals;
using vesk::app::testing::Harness;

RaceTarget direct(std::string a, bool fallback = false) { return RaceTarget{false, std::move(a), std::nullopt, fallback}; }
RaceTarget tunnel(std::string id) { return RaceTarget{true, std::move(id), std::nullopt, false}; }

TEST(Race, CandidateStartTimes) {
    ConnectionTimes times;
    struct Case {
        std::vector<RaceTarget> targets;
        std::vector<std::pair<std::string, Millis>> schedule;
        std::vector<std::string> tried;
    } cases[] = {
        {{direct("a"), direct("b"), direct("c")}, {{"a", 0ms}, {"b", 300ms}, {"c", 600ms}}, {}},
        {{direct("a"), direct("b"), tunnel("t")}, {{"iroh:t", 0ms}, {"a", 800ms}, {"b", 1100ms}}, {}},
        {{direct("a"), direct("b", true)}, {{"a", 0ms}, {"b", 8300ms}}, {}},
        {{direct("10.0.0.5"), direct("ws://10.0.0.5:9178/ws"), tunnel("t"), tunnel("t")},
         {{"iroh:t", 0ms}, {"10.0.0.5", 800ms}}, {}},
        {{direct("x:99999"), direct("ok")}, {{"ok", 0ms}}, {"x:99999: invalid address format"}},
    };
    for (const auto& c : cases) {
        auto plan = plan_race(c.targets, times);
        std::vector<std::pair<std::string, Millis>> got;
        for (const auto& s : plan.schedule) got.emplace_back(s.label, s.start_delay);
        EXPECT_EQ(got, c.schedule);
        EXPECT_EQ(plan.tried, c.tried);
    }
}

// On a clock 100 times faster: a daemon that never answers auth keeps the
// race going until its limit; a later candidate wins and the others are
// dropped.
TEST(Race, LimitAndLateWinner) {
    using namespace vesk::testing;
    FakeDaemon silent({{expect_frame()}});
    auto times = ConnectionTimes{}.scaled(100);
    // Only the race limit is short: the silent daemon holds its candidate past
    // it, however slowly a loaded machine opens the socket.
    times.open_attempt = 60000ms;
    times.auth_send = 60000ms;
    times.auth_reply = 60000ms;
    {
        Harness h;
        RaceRequest request{{direct(silent.address())}, "t", std::nullopt, false, true};
        std::promise<Result<RaceWinner>> result;
        run_on_core(h.core(), [&](AppState& s) {
            spawn_task(s.executor, [](RaceRequest r, ConnectionTimes t, std::promise<Result<RaceWinner>>& out) -> Task<> {
                out.set_value(co_await race_connect(std::move(r), t));
            }(request, times, result));
        });
        auto r = result.get_future().get();
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "failed to connect to any cluster node.\nTried:\nconnection race timed out after 0s");
    }
    FakeDaemon good({{expect_frame(), send_text(auth_ok)}});
    // The winner must get in before the limit: on a loaded machine that
    // takes longer than the fast clock's 450 ms.
    times.race_limit = 60000ms;
    Harness h;
    std::vector<std::string> started;
    RaceRequest request{{direct(silent.address()), direct(good.address())}, "t", std::nullopt, false, true};
    std::promise<Result<RaceWinner>> result;
    run_on_core(h.core(), [&](AppState& s) {
        auto observe = [&started](const std::string& label, bool) { started.push_back(label); };
        spawn_task(s.executor, [](RaceRequest r, ConnectionTimes t, CandidateObserver o,
                                  std::promise<Result<RaceWinner>>& out) -> Task<> {
            out.set_value(co_await race_connect(std::move(r), t, std::move(o)));
        }(request, times, observe, result));
    });
    auto r = result.get_future().get();
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->label, good.address());
    EXPECT_EQ(started, (std::vector<std::string>{silent.address(), good.address()}));
}

}  // namespace
}  // namespace vesk::app
