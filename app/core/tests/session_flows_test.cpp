// Session flows across cores and over time: claims and take-over between
// two app cores, history paging, files stored by the daemon, adoption, and
// the stale and fresh events of the ping task on a faster clock.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <fmt/format.h>

#include "app/core/core_internal.hpp"
#include "app/core/state.hpp"
#include "app/core/tests/harness.hpp"
#include "daemon/testing/ws_client.hpp"
#include "util/files.hpp"
#include "util/testing/fake_daemon.hpp"
#include "util/testing/support.hpp"
#include "wire/json_value.hpp"
#include "wire/messages/sessions.hpp"

namespace vesk::app {
namespace {

using namespace vesk::testing;
using app::testing::connect_args;
using app::testing::Harness;

constexpr const char* token = "app-flow-test-token";
constexpr const char* sid = "67e55044-10b1-426f-9247-bb680e5fe0c8";

std::string quoted_id(const std::string& answer) { return answer.size() > 2 ? answer.substr(1, answer.size() - 2) : ""; }

std::optional<std::uint64_t> number_member(const std::string& payload, const char* name) {
    auto parsed = json::parse(payload);
    if (!parsed) return std::nullopt;
    auto* v = json::find_member(*parsed, name);
    auto* u = v ? v->get<std::uint64_t>() : nullptr;
    return u ? std::optional<std::uint64_t>(*u) : std::nullopt;
}

class Flows : public ::testing::Test {
protected:
    daemon::testing::Veskd veskd{token, "default_pty_shell = \"/bin/sh\"\n"};
    std::string address = fmt::format("127.0.0.1:{}", veskd.port());
    TempDir work;

    std::string new_shell(Harness& h) {
        return quoted_id(h.ok("new_session", fmt::format(R"({{"workingDir":"{}","mode":"pty","command":"/bin/sh"}})",
                                                         work.path().string())));
    }
};

TEST_F(Flows, ClaimAndTakeOverBetweenTwoCores) {
    Harness alpha;
    Harness beta;
    alpha.ok("connect", connect_args(address, token, R"(,"profileName":"alpha")"));
    beta.ok("connect", connect_args(address, token, R"(,"profileName":"beta")"));
    std::string id = new_shell(alpha);
    // The first core keeps a session cache, so it takes the daemon's updates.
    alpha.ok("list_sessions");
    ASSERT_TRUE(alpha.host.wait_for("vesk:session-list", id));
    auto claim = [&](Harness& h, bool force) {
        h.ok("claim_session", fmt::format(R"({{"sessionId":"{}","force":{},"reclaimConnectionIds":[]}})", id,
                                          force ? "true" : "false"));
    };
    claim(alpha, false);
    EXPECT_TRUE(alpha.host.wait_for("vesk:session-claimed", R"("claimed_by":"alpha")"));
    // Held by a live connection: a plain claim is refused and names the holder.
    claim(beta, false);
    EXPECT_TRUE(beta.host.wait_for("vesk:session-claimed", R"("claimed_by":"alpha")"));
    // Forced, it is taken over, and the first core hears of the new holder.
    claim(beta, true);
    EXPECT_TRUE(beta.host.wait_for("vesk:session-claimed", R"("claimed_by":"beta")"));
    EXPECT_TRUE(alpha.host.wait_for("vesk:session-updated", R"("claimed_by":"beta")"));
}

// A core that listed once keeps its session cache from the changes another
// client makes: a new session comes as terminal_opened (a session_created
// would answer a new_session of this core's own), a rename as an update, a
// kill as session_killed, and no whole list comes unasked.
TEST_F(Flows, ACoreThatListedKeepsItsSessionsFromEachChange) {
    Harness alpha;
    Harness beta;
    alpha.ok("connect", connect_args(address, token, R"(,"profileName":"alpha")"));
    beta.ok("connect", connect_args(address, token, R"(,"profileName":"beta")"));
    alpha.ok("list_sessions");
    ASSERT_TRUE(alpha.host.wait_for("vesk:session-list"));
    std::vector<std::string> ids;
    for (int i = 0; i < 3; ++i) ids.push_back(new_shell(beta));
    beta.ok("rename_session", fmt::format(R"({{"sessionId":"{}","name":"renamed-by-beta"}})", ids[0]));
    beta.ok("kill_session", fmt::format(R"({{"sessionId":"{}"}})", ids[1]));
    for (const auto& id : ids) EXPECT_TRUE(alpha.host.wait_for("vesk:terminal-opened", id)) << id;
    EXPECT_TRUE(alpha.host.wait_for("vesk:session-updated", "renamed-by-beta"));
    ASSERT_TRUE(alpha.host.wait_for("vesk:session-killed", ids[1]));
    EXPECT_EQ(alpha.host.count("vesk:session-created"), 0u);
    EXPECT_EQ(alpha.host.count("vesk:session-list"), 1u);

    std::map<std::string, std::string> cached;
    run_on_core(alpha.core(), [&](AppState& s) {
        for (const auto& r : s.sessions) cached[r.id.to_string()] = r.name.value_or("");
    });
    daemon::testing::WsClient c(veskd.port());
    ASSERT_TRUE(c.sign_in(token));
    c.send(wire::ClientMessage(wire::RequestKind::ListSessions));
    auto listed = c.await_body<wire::msg::SessionList>();
    ASSERT_TRUE(listed);
    std::map<std::string, std::string> daemons;
    for (const auto& r : listed->sessions) daemons[r.id.to_string()] = r.name.value_or("");
    EXPECT_EQ(cached, daemons);
    EXPECT_EQ(daemons.size(), 2u);
}

TEST_F(Flows, HistoryPagesReachBackFromTheTail) {
    Harness h;
    h.ok("connect", connect_args(address, token));
    std::string id = new_shell(h);
    h.ok("attach_session", fmt::format(R"({{"sessionId":"{}"}})", id));
    h.ok("send_pty_input", fmt::format(R"({{"sessionId":"{}","data":"for i in $(seq 1 200); do echo line-$i; done\n"}})", id));
    // Pages of the current generation (0), asked for until the last line is
    // in the scrollback.
    auto page_at = [&](std::uint64_t generation, std::uint64_t before) {
        auto seen = h.host.count("vesk:session-history-page");
        h.ok("get_session_history_page",
             fmt::format(R"({{"sessionId":"{}","clientCols":80,"generation":{},"beforeRow":{},"maxRows":10}})", id,
                         generation, before));
        return h.host.wait_for_count("vesk:session-history-page", seen);
    };
    constexpr std::uint64_t end = 1u << 30;
    std::optional<testing::EmittedEvent> tail;
    // The limit only ends a failing test; each round waits for its answer.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!tail && std::chrono::steady_clock::now() < deadline) {
        auto got = page_at(0, end);
        if (got && got->payload.find("line-200") != std::string::npos) tail = got;
    }
    ASSERT_TRUE(tail) << "the history never showed the last line";
    auto generation = number_member(tail->payload, "generation");
    auto start = number_member(tail->payload, "start_row");
    ASSERT_TRUE(generation && start) << tail->payload;
    ASSERT_GE(*start, 10u) << tail->payload;
    auto older = page_at(*generation, *start);
    ASSERT_TRUE(older);
    EXPECT_EQ(number_member(older->payload, "start_row"), *start - 10) << older->payload;
    EXPECT_NE(older->payload.find(R"("stale":false)"), std::string::npos) << older->payload;
    // A generation that is gone is stale: no lines, the current generation named.
    auto stale = page_at(*generation + 1, *start);
    ASSERT_TRUE(stale);
    EXPECT_NE(stale->payload.find(R"("lines":[],)"), std::string::npos) << stale->payload;
    EXPECT_NE(stale->payload.find(R"("stale":true)"), std::string::npos) << stale->payload;
    EXPECT_EQ(number_member(stale->payload, "generation"), generation) << stale->payload;
}

// The daemon's answer is matched to its save by request id.
TEST(SessionFiles, StoredPathOrTheDaemonsMessage) {
    TempDir dir;
    auto folder = dir / "folder";
    std::filesystem::create_directories(folder);
    auto small = dir / "notes.txt";
    write_file_atomically(small, "hi", 0644).value();
    auto big = dir / "big.bin";
    { std::ofstream(big.string()); }
    std::filesystem::resize_file(big, 10 * 1024 * 1024 + 1);
    struct Case {
        std::string command;
        std::string args;
        std::string answer;  // the daemon's answer to the save ("" when nothing is sent)
        std::string result;  // "ok:" value or "err:" text start
        std::string sent;    // a part of the request sent
    } cases[] = {
        {"save_session_file", fmt::format(R"({{"sessionId":"{}","filename":"a.txt","dataBase64":"aGk="}})", sid),
         fmt::format(R"({{"type":"session_file_saved","session_id":"{}","request_id":"{{request_id}}","path":"/stored/a.txt"}})", sid),
         R"(ok:"/stored/a.txt")", R"("filename":"a.txt","data":"aGk=")"},
        {"save_session_host_file", fmt::format(R"({{"sessionId":"{}","hostPath":"{}"}})", sid, small.string()),
         fmt::format(R"({{"type":"session_file_error","session_id":"{}","request_id":"{{request_id}}","message":"disk full"}})", sid),
         "err:disk full", R"("filename":"notes.txt","data":"aGk=")"},
        {"save_session_file", fmt::format(R"({{"sessionId":"{}","filename":"a","dataBase64":"a"}})", sid), "",
         "err:invalid base64 payload: ", ""},
        {"save_session_host_file", fmt::format(R"({{"sessionId":"{}","hostPath":"{}"}})", sid, folder.string()), "",
         "err:not a file: " + folder.string(), ""},
        {"save_session_host_file", fmt::format(R"({{"sessionId":"{}","hostPath":"{}"}})", sid, (dir / "none").string()),
         "", "err:cannot read " + (dir / "none").string() + ": ", ""},
        {"save_session_host_file", fmt::format(R"({{"sessionId":"{}","hostPath":"{}"}})", sid, big.string()), "",
         "err:attachment exceeds 10 MB limit", ""},
        {"adopt_session", R"({"pid":4242,"workingDir":"/w"})", "", "ok:null",
         R"({"type":"adopt_session","pid":4242,"name":null,"working_dir":"/w"})"},
    };
    for (auto& c : cases) {
        FakeScript script{expect_frame(), send_text(auth_ok), expect_frame(), expect_frame()};
        if (!c.answer.empty()) {
            script.push_back(expect_frame());
            script.push_back(echo_text(c.answer));
        }
        FakeDaemon fake({script});
        Harness h;
        h.ok("connect", connect_args(fake.address(), "t"));
        auto a = h.call(c.command, c.args);
        std::string got = a ? "ok:" + *a : "err:" + a.error();
        EXPECT_TRUE(got.starts_with(c.result)) << c.command << "\n  got: " << got;
        if (!c.sent.empty()) {
            ASSERT_TRUE(fake.wait_for_frames(4));
            EXPECT_NE(fake.frames()[3].payload.find(c.sent), std::string::npos) << fake.frames()[3].payload;
        }
        if (!c.answer.empty()) {
            EXPECT_TRUE(h.host.wait_for(c.answer.find("saved") != std::string::npos ? "vesk:session-file-saved"
                                                                                    : "vesk:session-file-error"));
            run_on_core(h.core(), [](AppState& s) { EXPECT_TRUE(s.pending_attachment_saves.empty()); });
        }
    }
}

// The ping task a hundred times faster: a pong gap past the limit makes the
// connection stale, and the next pong makes it fresh again. Only its own
// times are faster, so connecting on a loaded machine keeps its limits.
TEST(Ping, StaleThenFreshOnAFasterClock) {
    FakeDaemon fake({{expect_frame(), send_text(auth_ok)}});
    Harness h;
    run_on_core(h.core(), [](AppState& s) {
        auto fast = ConnectionTimes{}.scaled(100);
        s.times.ping_interval = fast.ping_interval;
        s.times.stale_after = fast.stale_after;
    });
    auto connected = h.call("connect", connect_args(fake.address(), "t"));
    ASSERT_TRUE(connected) << connected.error();
    std::optional<testing::EmittedEvent> stale;
    // An answered ping can land between the change and the check: age the
    // last pong again until the ping task sees the gap.
    while (!stale) {
        run_on_core(h.core(), [](AppState& s) { s.last_pong_ms = wall_clock_ms() - 5000; });
        stale = h.host.wait_for("vesk:connection-stale", "", std::chrono::seconds(1));
    }
    auto seconds = number_member(stale->payload, "seconds");
    ASSERT_TRUE(seconds) << stale->payload;
    EXPECT_GE(*seconds, 5u);
    auto fresh = h.host.wait_for("vesk:connection-fresh");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->payload, "{}");
}

}  // namespace
}  // namespace vesk::app
