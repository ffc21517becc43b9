// A daemon asks the app for diagnostics: the tail of the app's log, which
// the core answers itself, and the page's diagnostics, which reach the page
// as an event and go back through send_frontend_diagnostics_response.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/core/core_internal.hpp"
#include "app/core/state.hpp"
#include "app/core/tests/harness.hpp"
#include "util/testing/support.hpp"
#include "util/testing/fake_daemon.hpp"
#include "wire/json_value.hpp"

namespace vesk::app {
namespace {

using namespace vesk::testing;
using app::testing::connect_args;
using app::testing::Harness;

constexpr const char* request_id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
constexpr auto frame_limit = std::chrono::seconds(30);

// Auth answered, the two requests after connecting read, then `steps`.
FakeScript after_connect(FakeScript steps) {
    FakeScript script{expect_frame(), send_text(auth_ok), expect_frame(), expect_frame()};
    script.insert(script.end(), steps.begin(), steps.end());
    return script;
}

TEST(Diagnostics, TheAppLogTailIsAnsweredByTheCore) {
    FakeDaemon fake({after_connect(
        {send_text(fmt::format(R"({{"type":"app_log_request","request_id":"{}","lines":3}})", request_id)), expect_frame()})});
    Harness h;
    h.ok("connect", connect_args(fake.address(), "t"));
    ASSERT_TRUE(fake.wait_for_frames(4, frame_limit));
    auto answer = fake.frames()[3].payload;
    EXPECT_TRUE(answer.starts_with(fmt::format(R"({{"type":"app_log_response","request_id":"{}","lines":[)", request_id)))
        << answer;
    auto parsed = json::parse(answer);
    ASSERT_TRUE(parsed) << answer;
    auto* lines = json::find_member(*parsed, "lines");
    ASSERT_TRUE(lines && lines->get<json::Array>()) << answer;
    EXPECT_EQ(lines->get<json::Array>()->size(), 3u) << answer;
    EXPECT_FALSE(json::find_member(*parsed, "error")) << answer;
    EXPECT_EQ(h.host.count("vesk:error"), 0u);
}

TEST(Diagnostics, ThePagesDiagnosticsGoBackToTheDaemon) {
    FakeDaemon fake({after_connect(
        {send_text(fmt::format(R"({{"type":"frontend_diagnostics_request","request_id":"{}","lines":200}})", request_id))})});
    Harness h;
    h.ok("connect", connect_args(fake.address(), "t"));
    auto asked = h.host.wait_for("vesk:frontend-log-request");
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->payload, fmt::format(R"({{"lines":200,"request_id":"{}"}})", request_id));

    struct Case {
        std::string args;
        std::string sent;  // the request the daemon receives
    } cases[] = {
        {R"({"requestId":"67E55044-10B1-426F-9247-BB680E5FE0C8","lines":["a","b"],"error":null})",
         R"({"type":"frontend_diagnostics_response","request_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","lines":["a","b"]})"},
        {R"({"requestId":"67e5504410b1426f9247bb680e5fe0c8","lines":[],"error":""})",
         R"({"type":"frontend_diagnostics_response","request_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","lines":[],"error":""})"},
        {R"({"requestId":"67e55044-10b1-426f-9247-bb680e5fe0c8","lines":[],"error":"too big"})",
         R"({"type":"frontend_diagnostics_response","request_id":"67e55044-10b1-426f-9247-bb680e5fe0c8","lines":[],"error":"too big"})"},
    };
    std::size_t frames = 3;
    for (const auto& c : cases) {
        EXPECT_EQ(h.ok("send_frontend_diagnostics_response", c.args), "null") << c.args;
        ASSERT_TRUE(fake.wait_for_frames(++frames, frame_limit)) << c.args;
        EXPECT_EQ(fake.frames()[frames - 1].payload, c.sent);
    }
}

TEST(Diagnostics, BadAnswersFailBeforeAnythingIsSent) {
    Harness h;
    struct Case {
        const char* args;
        const char* error_start;
    } cases[] = {
        {R"({"requestId":"nope","lines":[]})", "invalid request_id: "},
        {R"({"lines":[]})", "command send_frontend_diagnostics_response missing required key requestId"},
        {R"({"requestId":"67e55044-10b1-426f-9247-bb680e5fe0c8"})",
         "command send_frontend_diagnostics_response missing required key lines"},
        {R"({"requestId":"67e55044-10b1-426f-9247-bb680e5fe0c8","lines":[1]})",
         "invalid args `lines` for command `send_frontend_diagnostics_response`: "},
        {R"({"requestId":"67e55044-10b1-426f-9247-bb680e5fe0c8","lines":[]})", "not connected to daemon"},
    };
    for (const auto& c : cases) {
        auto a = h.call("send_frontend_diagnostics_response", c.args);
        ASSERT_FALSE(a) << c.args;
        EXPECT_TRUE(a.error().starts_with(c.error_start)) << c.args << ": " << a.error();
    }
}

// Without a per-user data folder the core has no data directory, but its
// log still has a place: the temporary folder's vesk-logs.
TEST(AppPaths, TheLogFallsBackToTheTemporaryFolder) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "TMPDIR"}) {
        const char* v = std::getenv(name);
        saved.push_back({name, v ? std::optional<std::string>(v) : std::nullopt});
    }
    vesk::testing::TempDir temp;
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    AppPaths without = resolve_app_paths(AppOptions{});
    AppOptions given;
    given.data_dir = (temp.path() / "data").string();
    AppPaths with = resolve_app_paths(given);
    for (const auto& s : saved) {
        if (s.value) {
            ::setenv(s.name, s.value->c_str(), 1);
        } else {
            ::unsetenv(s.name);
        }
    }
    EXPECT_TRUE(without.data_dir.empty());
    EXPECT_EQ(without.log_dir, temp.path() / "vesk-logs");
    EXPECT_EQ(with.log_dir, temp.path() / "data");
}

}  // namespace
}  // namespace vesk::app
