// veskd against requests crafted to get around its checks: NUL bytes and
// spellings in paths, named pipes, folders copied into themselves, text that
// grows when escaped, sessions made faster than a client reads, a
// token guessed from the owner's own address, and clocks pushed past their
// range. Each case drives a real daemon over loopback.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/testing/vesk_cli.hpp"
#include "daemon/tests/client.hpp"
#include "util/testing/raw_peers.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/a_chats.hpp"
#include "wire/messages/a_fs.hpp"
#include "wire/messages/a_git.hpp"
#include "wire/messages/a_project_files.hpp"
#include "wire/messages/b_acks.hpp"
#include "wire/messages/b_chats.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/messages/core.hpp"
#include "wire/messages/projects.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/messages/tasks.hpp"
#include "wire/requests/chats.hpp"
#include "wire/requests/files.hpp"
#include "wire/requests/projects.hpp"
#include "wire/requests/sessions.hpp"
#include "wire/requests/tasks.hpp"

namespace vesk::daemon {
namespace {

using vesk::testing::connect_from;

namespace m = wire::msg;
namespace rq = wire::req;
namespace fs = std::filesystem;
using vesk::testing::spit;
using namespace std::chrono_literals;
using K = wire::ServerKind;
using testing::Client;

constexpr const char* token = "hardening-test-token";

class HardeningTest : public ::testing::Test {
protected:
    testing::Veskd veskd{token};
    vesk::testing::TempDir work;
    fs::path parent = fs::canonical(work.path());
    fs::path root = parent / "proj";
    fs::path sibling = parent / "sibling";

    void SetUp() override {
        fs::create_directories(root / "src");
        fs::create_directories(sibling);
        spit(sibling / "keep.txt", "the neighbour's file");
        spit(root / "src" / "a.txt", "alpha");
    }

    std::unique_ptr<Client> client() {
        auto c = std::make_unique<Client>(veskd.port());
        auto result = c->authenticate(token);
        EXPECT_TRUE(result && result->success);
        return c;
    }

    wire::Project project(Client& c) {
        c.send(rq::CreateProject{.name = "p", .working_dir = root.string(), .default_shell = "/bin/sh"});
        return c.expect<m::ProjectCreated>().project;
    }

    // The error of a project tree action (empty when it succeeded).
    std::string action_error(Client& c, const wire::ClientMessage& request) {
        c.send(request);
        auto reply = c.next(60s);
        EXPECT_TRUE(reply);
        if (!reply) return "no answer";
        while (reply && reply->kind() != K::ProjectFsActionError && reply->kind() != K::ProjectFsActionResult &&
               reply->kind() != K::FsActionError && reply->kind() != K::FsActionResult) {
            reply = c.next(60s);
        }
        if (!reply) return "no answer";
        auto message = reply->message();
        if (auto* e = message->get<m::ProjectFsActionError>()) return e->message;
        if (auto* e = message->get<m::FsActionError>()) return e->message;
        return {};
    }
};

std::string with_nul(std::string_view before, std::string_view after = "") {
    std::string out(before);
    out += '\0';
    out += after;
    return out;
}

TEST_F(HardeningTest, ANulByteInAnyPathIsRefusedBeforeItReachesTheSystem) {
    auto c = client();
    auto p = project(*c);

    c->send(rq::ListProjectFiles{.project_id = p.id, .path = with_nul("..")});
    auto listed = c->expect<m::ProjectFileError>();
    EXPECT_NE(listed.message.find("NUL"), std::string::npos) << listed.message;

    EXPECT_NE(action_error(*c, rq::DeleteProjectEntry{.project_id = p.id, .path = with_nul(".."), .request_id = "d1"}),
              "");
    EXPECT_TRUE(fs::exists(sibling / "keep.txt"));

    // The guard against deleting "/" judges the path the system would see.
    EXPECT_NE(action_error(*c, rq::FsDelete{.path = with_nul("/"), .request_id = "d2"}), "");
    EXPECT_NE(action_error(*c, rq::FsDelete{.path = with_nul((sibling / "keep.txt").string(), "x"), .request_id = "d3"}),
              "");
    EXPECT_TRUE(fs::exists(sibling / "keep.txt"));

    c->send(rq::FsReadText{.path = with_nul((sibling / "keep.txt").string(), "/../x")});
    EXPECT_NE(c->expect<m::FsError>().message.find("NUL"), std::string::npos);

    c->send(rq::GitStage{.project_id = p.id, .paths = {with_nul("..", "/sibling")}});
    EXPECT_TRUE(c->await(K::GitActionError, 60s));

    auto task = rq::CreateTask{.executor = wire::task_executor::Shell{"true"},
                               .working_dir = with_nul(root.string(), "/../.."),
                               .schedule = wire::task_schedule::OneShot{}};
    c->send(task);
    EXPECT_NE(c->expect<m::Error>(K::Error).message.find("NUL"), std::string::npos);

    c->send(rq::CreateProject{.name = "q", .working_dir = with_nul(root.string(), "x"), .default_shell = "/bin/sh"});
    EXPECT_TRUE(c->await(K::Error, 60s));
}

TEST_F(HardeningTest, TheProjectFolderItselfCannotBeDeletedWhateverTheSpelling) {
    auto c = client();
    auto p = project(*c);
    for (const char* spelling : {"./.", ".//.", "src/..", "./", "."}) {
        SCOPED_TRACE(spelling);
        EXPECT_NE(action_error(*c, rq::DeleteProjectEntry{.project_id = p.id, .path = spelling, .request_id = "r"}), "");
        EXPECT_TRUE(fs::exists(root / "src" / "a.txt"));
    }
}

// A folder of the project swapped again and again with a link out of it:
// no read ever gets what lies outside.
TEST_F(HardeningTest, ALinkSwappedInAfterTheCheckLeadsNowhere) {
    spit(sibling / "a.txt", "the neighbour's file");
    fs::create_directory_symlink(sibling, root / "swap");
    auto c = client();
    auto p = project(*c);
    std::atomic<bool> reading{true};
    std::thread swapper([&] {
        while (reading) ::renameat2(AT_FDCWD, (root / "src").c_str(), AT_FDCWD, (root / "swap").c_str(), RENAME_EXCHANGE);
    });
    int leaked = 0, read = 0;
    for (int i = 0; i < 2000; ++i) {
        c->send(rq::ReadProjectFile{.project_id = p.id, .path = "src/a.txt"});
        auto reply = c->next(60s);
        ASSERT_TRUE(reply);
        auto message = reply->message();
        ASSERT_TRUE(message);
        if (auto* content = message->get<m::ProjectFileContent>()) {
            ++read;
            if (content->content != "alpha") ++leaked;
        }
    }
    reading = false;
    swapper.join();
    EXPECT_EQ(leaked, 0) << "of " << read << " reads";
}

TEST_F(HardeningTest, AFolderIsNeverCopiedIntoItself) {
    auto c = client();
    auto p = project(*c);
    EXPECT_NE(action_error(*c, rq::CopyProjectEntry{.project_id = p.id, .from = "src", .to = "src/inner", .request_id = "c"}),
              "");
    EXPECT_FALSE(fs::exists(root / "src" / "inner"));
    // A copy beside it is made whole.
    EXPECT_EQ(action_error(*c, rq::CopyProjectEntry{.project_id = p.id, .from = "src", .to = "copy", .request_id = "c2"}),
              "");
    EXPECT_TRUE(fs::exists(root / "copy" / "a.txt"));
}

TEST_F(HardeningTest, ANamedPipeIsRefusedAtOnceAndTheDaemonStillStops) {
    ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
    auto c = client();
    auto p = project(*c);
    // More readers than the daemon has threads for blocking requests.
    std::vector<std::unique_ptr<Client>> readers;
    for (int i = 0; i < 6; ++i) {
        readers.push_back(client());
        readers.back()->send(rq::ReadProjectFile{.project_id = p.id, .path = "pipe"});
    }
    for (auto& r : readers) {
        auto refused = r->expect<m::ProjectFileError>(K::ProjectFileError, 60s);
        EXPECT_NE(refused.message.find("not a regular file"), std::string::npos) << refused.message;
    }
    c->send(rq::FsReadText{.path = (root / "pipe").string()});
    EXPECT_NE(c->expect<m::FsError>().message.find("not a regular file"), std::string::npos);
    c->send(rq::WriteProjectFile{.project_id = p.id, .path = "pipe", .content = "x", .base_sha256 = "00"});
    EXPECT_TRUE(c->await(K::ProjectFileWriteConflict, 60s));
    // Other requests are still answered.
    c->send(rq::ReadProjectFile{.project_id = p.id, .path = "src/a.txt"});
    EXPECT_EQ(c->expect<m::ProjectFileContent>().content, "alpha");
    readers.clear();
    c.reset();
    EXPECT_EQ(veskd.stop(SIGTERM, 60s), 0);
}

TEST_F(HardeningTest, TextThatWouldGrowPastTheReplyBoundOnceEscapedIsReadAnotherWay) {
    spit(root / "controls.txt", std::string(8 * 1024 * 1024, '\x01'));
    auto c = client();
    auto p = project(*c);
    c->send(rq::ReadProjectFile{.project_id = p.id, .path = "controls.txt"});
    auto refused = c->expect<m::ProjectFileError>(K::ProjectFileError, 120s);
    EXPECT_NE(refused.message.find("binary or in chunks"), std::string::npos) << refused.message;
    c->send(rq::FsReadText{.path = (root / "controls.txt").string()});
    EXPECT_NE(c->expect<m::FsError>(K::FsError, 120s).message.find("binary or in chunks"), std::string::npos);
    // The connection stays.
    c->send(wire::ClientMessage(wire::RequestKind::Keepalive));
    EXPECT_TRUE(c->await(K::KeepaliveAck));
}

// A viewer that reads nothing while another client makes sessions: when it
// reads again it finds each new session told once, no whole list it did not
// ask for, and nothing cut it off.
TEST_F(HardeningTest, AClientThatFallsBehindIsToldEachNewSessionOnceAndIsNotCutOff) {
    auto viewer = client();
    viewer->send(wire::ClientMessage(wire::RequestKind::ListSessions));
    ASSERT_TRUE(viewer->await(K::SessionList));
    auto maker = client();
    constexpr int sessions = 150;
    for (int i = 0; i < sessions; ++i) {
        maker->send(rq::NewSession{.working_dir = root.string(),
                                   .mode = wire::SessionMode::Pty,
                                   .name = fmt::format("s{}-{}", i, std::string(200, 'n')),
                                   // A large record: what waits outgrows what the sockets buffer.
                                   .tags = std::vector<std::string>(32, std::string(60, 't'))});
        ASSERT_TRUE(maker->await(K::SessionCreated, 120s)) << i;
    }
    // Everything the maker's requests pushed is queued by now.
    maker->send(wire::ClientMessage(wire::RequestKind::ListSessions));
    ASSERT_TRUE(maker->await(K::SessionList, 120s));

    viewer->send(wire::ClientMessage(wire::RequestKind::Keepalive));
    int lists = 0;
    std::set<Uuid> told;
    int announcements = 0;
    for (;;) {
        auto frame = viewer->next(120s);
        ASSERT_TRUE(frame) << "the viewer was cut off";
        auto message = frame->message();
        if (!message) continue;
        if (message->kind() == K::KeepaliveAck) break;
        lists += message->kind() == K::SessionList;
        if (auto* opened = message->get<m::TerminalOpened>()) {
            ++announcements;
            told.insert(opened->session.id);
        }
    }
    EXPECT_EQ(lists, 0);
    EXPECT_EQ(announcements, sessions);
    EXPECT_EQ(told.size(), static_cast<std::size_t>(sessions));
}

// The session cache of a client that listed once, kept from what it is
// pushed after that.
struct SessionCache {
    std::vector<wire::SessionInfo> sessions;
    std::size_t bytes = 0;           // every frame taken
    std::size_t largest_record = 0;  // the longest message of one session
    int unasked_lists = 0;

    void take(const testing::Frame& frame) {
        bytes += frame.data.size();
        auto message = frame.message();
        if (!message) return;
        if (message->kind() != K::SessionList) largest_record = std::max(largest_record, frame.data.size());
        auto at = [&](const Uuid& id) {
            return std::find_if(sessions.begin(), sessions.end(), [&](const auto& s) { return s.id == id; });
        };
        if (auto* list = message->get<m::SessionList>()) {
            ++unasked_lists;
            sessions = list->sessions;
        } else if (auto* opened = message->get<m::TerminalOpened>()) {
            if (auto it = at(opened->session.id); it != sessions.end()) *it = opened->session;
            else sessions.push_back(opened->session);
        } else if (auto* updated = message->get<m::SessionUpdated>()) {
            if (auto it = at(updated->session.id); it != sessions.end()) *it = updated->session;
        } else if (auto* killed = message->get<m::SessionKilled>()) {
            if (auto it = at(killed->session_id); it != sessions.end()) sessions.erase(it);
        }
    }

    // What came up to the answer of a keepalive sent now.
    void catch_up(testing::Client& c) {
        c.send(wire::ClientMessage(wire::RequestKind::Keepalive));
        for (;;) {
            auto frame = c.next(120s);
            ASSERT_TRUE(frame) << "a viewer was cut off";
            if (frame->kind() == K::KeepaliveAck) return;
            take(*frame);
        }
    }
};

std::map<Uuid, std::string> names_of(const std::vector<wire::SessionInfo>& sessions) {
    std::map<Uuid, std::string> out;
    for (const auto& s : sessions) out[s.id] = s.name.value_or("");
    return out;
}

// Viewers of the session list while another client makes, renames and
// kills sessions: what each change costs a viewer does not grow with the
// table (a second batch as large as the first, on a table that has grown,
// costs as much), and each viewer's list, kept from the changes alone,
// is the daemon's.
TEST_F(HardeningTest, WhatViewersAreSentGrowsWithTheChangesNotWithTheTable) {
    constexpr int viewers = 5, per_batch = 24;
    std::vector<std::unique_ptr<Client>> watching;
    std::vector<SessionCache> caches(viewers);
    for (int v = 0; v < viewers; ++v) {
        watching.push_back(client());
        watching.back()->send(wire::ClientMessage(wire::RequestKind::ListSessions));
        auto first = watching.back()->expect<m::SessionList>();
        caches[v].sessions = first.sessions;
    }
    auto maker = client();
    auto batch = [&](int b) {
        for (int i = 0; i < per_batch; ++i) {
            rq::NewSession r{.working_dir = root.string(), .mode = wire::SessionMode::Pty,
                             .name = fmt::format("b{}-{:02}", b, i)};
            r.command = "sleep";
            r.arguments = std::vector<std::string>{"600"};
            maker->send(r);
            auto made = maker->expect<m::SessionCreated>(K::SessionCreated, 120s).session;
            maker->send(rq::RenameSession{made.id, fmt::format("renamed-b{}-{:02}", b, i)});
            ASSERT_TRUE(maker->await(K::SessionUpdated, 120s)) << i;
            if (i % 2) {
                maker->send(rq::KillSession{made.id});
                ASSERT_TRUE(maker->await(K::SessionKilled, 120s)) << i;
            }
        }
        // Whatever the maker's requests pushed is queued once this is answered.
        maker->send(wire::ClientMessage(wire::RequestKind::Keepalive));
        ASSERT_TRUE(maker->await(K::KeepaliveAck, 120s));
    };
    auto taken = [&] {
        std::vector<std::size_t> out;
        for (int v = 0; v < viewers; ++v) {
            caches[v].catch_up(*watching[v]);
            out.push_back(caches[v].bytes);
        }
        return out;
    };
    auto before = taken();
    batch(0);
    auto after_first = taken();
    batch(1);
    auto after_second = taken();

    maker->send(wire::ClientMessage(wire::RequestKind::ListSessions));
    std::optional<testing::Frame> reply;
    while ((reply = maker->next(120s)) && reply->kind() != K::SessionList) {}
    ASSERT_TRUE(reply);
    auto listed = reply->message()->get<m::SessionList>()->sessions;
    ASSERT_EQ(listed.size(), static_cast<std::size_t>(per_batch));
    // The list, written record by record, is the message's own text.
    EXPECT_EQ(reply->data, wire::write_server_message(*reply->message()));
    for (int v = 0; v < viewers; ++v) {
        std::size_t first = after_first[v] - before[v], second = after_second[v] - after_first[v];
        EXPECT_LE(second * 2, first * 3) << "viewer " << v << ": " << first << " then " << second << " bytes";
        // A creation, a rename and a kill each cost a viewer one message
        // of at most a record's size (and the session's own updates some).
        EXPECT_LE(second, 4 * per_batch * caches[v].largest_record) << "viewer " << v;
        EXPECT_EQ(caches[v].unasked_lists, 0) << "viewer " << v;
        EXPECT_EQ(names_of(caches[v].sessions), names_of(listed)) << "viewer " << v;
    }
}

TEST(HardeningAuthTest, SilentConnectionsFillingEveryPlaceMakeRoomForAClientThatSpeaks) {
    testing::Veskd veskd(token,
                         "[limits]\nunauthenticated_timeout_ms = 600000\nmax_unauthenticated = 16\n"
                         "max_unauthenticated_per_address = 4\n");
    std::vector<int> silent;
    for (int a = 2; a < 6; ++a) {
        for (int i = 0; i < 4; ++i) {
            int fd = connect_from(fmt::format("127.0.0.{}", a), veskd.port());
            ASSERT_GE(fd, 0);
            silent.push_back(fd);
        }
    }
    // Every place is taken; the owner gets in all the same (a refusal
    // while the silent ones are still new is answered 503 and retried).
    bool in = false;
    for (int attempt = 0; attempt < 200 && !in; ++attempt) {
        testing::WsClient c(veskd.port(), {.source_address = "127.0.0.7", .handshake_timeout = 10s});
        if (!c.connected()) {
            std::this_thread::sleep_for(50ms);
            continue;
        }
        auto r = c.authenticate(token);
        in = r && r->success;
    }
    EXPECT_TRUE(in);
    for (int fd : silent) ::close(fd);
}

// `count` wrong tokens from `address`, each checked and refused (a try
// before the address's turn is refused unchecked, and tried again): its
// next turn is then 250 ms doubled `count` - 1 times away.
void fail_checked(const testing::Veskd& veskd, const std::string& address, int count) {
    for (int checked = 0, tries = 0; checked < count && tries < 100; ++tries) {
        testing::WsClient wrong(veskd.port(), {.source_address = address});
        auto r = wrong.authenticate("not-the-token");
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->success);
        if (r->message == "invalid token") ++checked;
        else std::this_thread::sleep_for(100ms);
    }
}

// `count` connections from `address` that have sent a wrong token.
std::vector<std::unique_ptr<testing::WsClient>> guesses_from(const testing::Veskd& veskd, const std::string& address,
                                                             int count) {
    std::vector<std::unique_ptr<testing::WsClient>> guesses;
    for (int i = 0; i < count; ++i) {
        guesses.push_back(std::make_unique<testing::WsClient>(veskd.port(), testing::WsClientOptions{.source_address = address}));
        EXPECT_TRUE(guesses.back()->connected());
        guesses.back()->send(rq::Auth{.token = "still-not-it"});
    }
    return guesses;
}

TEST(HardeningAuthTest, WrongTokensFromAnAddressDoNotHoldUpTheRightOneFromIt) {
    testing::Veskd veskd(token);
    const std::string address = "127.0.0.9";
    fail_checked(veskd, address, 4);
    // Guesses before the address's turn: each is refused at once and
    // closed, rather than kept waiting for its turn...
    auto guesses = guesses_from(veskd, address, 4);
    for (auto& g : guesses) {
        auto frame = g->next(60s);
        auto message = frame ? frame->message() : std::nullopt;
        auto r = message ? message->get<m::AuthResult>() : nullptr;
        ASSERT_TRUE(r);
        EXPECT_FALSE(r->success);
        EXPECT_TRUE(r->message && r->message->starts_with("too many failed authentication attempts: try again in "))
            << r->message.value_or("");
        EXPECT_FALSE(g->next(60s)) << "a refused guess was kept open";
    }
    // ...and the owner is let in at once.
    testing::WsClient owner(veskd.port(), {.source_address = address});
    auto r = owner.authenticate(token);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success);
}

// Guesses do not keep the owner out of a full address group: the oldest
// waiting connection makes room, whatever it has sent.
TEST(HardeningAuthTest, GuessesWaitingTheirTurnMakeRoomForTheOwner) {
    testing::Veskd veskd(token, "[limits]\nunauthenticated_timeout_ms = 600000\nmax_unauthenticated_per_address = 2\n");
    const std::string address = "127.0.0.3";
    fail_checked(veskd, address, 4);
    auto guesses = guesses_from(veskd, address, 2);
    // Time for the guesses to be read, so that they are not silent ones.
    std::this_thread::sleep_for(200ms);
    testing::WsClient owner(veskd.port(), {.source_address = address});
    ASSERT_TRUE(owner.connected()) << "the owner was turned away";
    auto r = owner.authenticate(token);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->success);
}

TEST_F(HardeningTest, ATimeLimitPastTheClocksRangeIsNoLimit) {
    auto c = client();
    auto task = rq::CreateTask{.executor = wire::task_executor::Shell{"sleep 1; echo done"},
                               .working_dir = root.string(),
                               .schedule = wire::task_schedule::OneShot{}};
    task.timeout_seconds = std::uint64_t{1} << 62;
    c->send(task);
    auto created = c->expect<m::TaskCreated>().task;
    for (;;) {
        auto update = c->await_body<m::TaskRunUpdated>(120s);
        ASSERT_TRUE(update);
        if (update->run.task_id != created.id || update->run.status == wire::TaskRunStatus::Running) continue;
        EXPECT_EQ(update->run.status, wire::TaskRunStatus::Completed) << update->run.output.value_or("");
        break;
    }
}

TEST_F(HardeningTest, ARetryDelayPastTheClocksRangeWaitsInsteadOfRetryingAtOnce) {
    auto c = client();
    auto task = rq::CreateTask{.executor = wire::task_executor::Shell{"exit 3"},
                               .working_dir = root.string(),
                               .schedule = wire::task_schedule::OneShot{},
                               .max_retries = 5,
                               .retry_delay_seconds = std::uint64_t{1} << 62};
    c->send(task);
    auto created = c->expect<m::TaskCreated>().task;
    // The failed run's task waits for a retry years ahead.
    for (;;) {
        auto update = c->await_body<m::TaskUpdated>(120s);
        ASSERT_TRUE(update);
        if (update->task.id != created.id || update->task.last_exit_code != 3) continue;
        ASSERT_TRUE(update->task.next_run_at);
        EXPECT_GT(update->task.next_run_at->seconds, created.created_at.seconds + 50ll * 365 * 24 * 3600);
        break;
    }
    c->send(rq::ListTaskRuns{.task_id = created.id, .node_id = std::nullopt});
    EXPECT_EQ(c->expect<m::TaskRunList>().runs.size(), 1u);
}

// Runs the system gives no thread or process fail with the reason, the
// daemon goes on answering, and runs start again once the system allows.
// The group has no room at all: with some room, whether a run fails or
// waits its turn depends on how threads and processes race for the last
// places, and a waiting run behind long ones never ends.
TEST_F(HardeningTest, TaskRunsPastTheSystemsThreadLimitFailWithTheReasonAndTheDaemonLives) {
    auto c = client();
    vesk::testing::PidsLimit limit(veskd.pid(), 0);
    if (!limit) GTEST_SKIP() << "no pids cgroup can be made here";
    constexpr std::size_t tasks = 5;
    for (std::size_t i = 0; i < tasks; ++i) {
        c->send(rq::CreateTask{.executor = wire::task_executor::Shell{"true"},
                               .working_dir = root.string(),
                               .schedule = wire::task_schedule::OneShot{}});
    }
    // A run may end before its task's answer arrives, so both are read from
    // the one stream. A thread of the daemon's that ends frees a place and a
    // run may still start; every run ends either way, and those without a
    // thread say why.
    std::set<Uuid> created, ended;
    int failed = 0;
    while (created.size() < tasks || ended.size() < tasks) {
        auto frame = c->next(120s);
        if (!frame) {
            auto out = veskd.stop_with_output(SIGTERM, 30s);
            FAIL() << "the daemon went away or went quiet: " << created.size() << " tasks made, " << ended.size()
                   << " runs ended; it ended with " << out.exit_code << ", writing: " << out.stderr_text;
        }
        auto message = frame->message();
        if (!message) continue;
        if (auto* made = message->get<m::TaskCreated>()) created.insert(made->task.id);
        auto* update = message->get<m::TaskRunUpdated>();
        if (!update || update->run.status == wire::TaskRunStatus::Running) continue;
        ended.insert(update->run.task_id);
        if (update->run.status == wire::TaskRunStatus::Completed) continue;
        EXPECT_EQ(update->run.status, wire::TaskRunStatus::Failed);
        EXPECT_FALSE(update->run.output.value_or("").empty());
        ++failed;
    }
    EXPECT_EQ(created, ended);
    EXPECT_GT(failed, 0);
    c->send(wire::ClientMessage(wire::RequestKind::Keepalive));
    EXPECT_TRUE(c->await(K::KeepaliveAck, 120s));

    limit.lift();
    c->send(rq::CreateTask{.executor = wire::task_executor::Shell{"echo done"},
                           .working_dir = root.string(),
                           .schedule = wire::task_schedule::OneShot{}});
    auto after = c->expect<m::TaskCreated>().task;
    for (;;) {
        auto update = c->await_body<m::TaskRunUpdated>(120s);
        ASSERT_TRUE(update) << "the run after the limit never ended";
        if (update->run.task_id != after.id || update->run.status == wire::TaskRunStatus::Running) continue;
        EXPECT_EQ(update->run.status, wire::TaskRunStatus::Completed) << update->run.output.value_or("");
        break;
    }
    c.reset();
    EXPECT_EQ(veskd.stop(SIGTERM, 120s), 0);
}

// An agent session the system gives no thread is refused with the reason,
// and the daemon goes on answering: the thread is made on a request's own
// worker, which an escaped exception would end together with the daemon.
TEST_F(HardeningTest, AnAgentSessionPastTheSystemsThreadLimitIsRefusedWithTheReason) {
    auto c = client();
    vesk::testing::PidsLimit limit(veskd.pid(), 0);
    if (!limit) GTEST_SKIP() << "no pids cgroup can be made here";
    c->send(rq::NewSession{.working_dir = root.string(),
                           .mode = wire::SessionMode::Sdk,
                           .name = "agent",
                           .provider = wire::AgentProvider::Claude});
    auto refused = c->await_body<m::Error>(120s);
    ASSERT_TRUE(refused) << "no answer: the daemon went away";
    EXPECT_NE(refused->message.find("no thread could be started"), std::string::npos) << refused->message;
    c->send(wire::ClientMessage(wire::RequestKind::Keepalive));
    EXPECT_TRUE(c->await(K::KeepaliveAck, 120s));

    limit.lift();
    c->send(rq::NewSession{.working_dir = root.string(),
                           .mode = wire::SessionMode::Sdk,
                           .name = "agent",
                           .provider = wire::AgentProvider::Claude});
    EXPECT_TRUE(c->await(K::SessionCreated, 120s));
}

// An attachment is what it named when it was attached: a file swapped for
// a link afterwards, or a link inside an attached folder, is not read.
TEST_F(HardeningTest, AnAttachedFileSwappedForALinkIsNotReadThroughIt) {
    const auto folder = parent / "attached";
    fs::create_directories(folder / "inner");
    spit(folder / "note.txt", "mine");
    spit(folder / "inner" / "deep.txt", "deep");
    fs::create_symlink(folder / "note.txt", parent / "alias.txt");
    auto c = client();
    c->send(rq::CreateChat{.title = "attach",
                           .provider = wire::AgentProvider::Claude,
                           .workspace_kind = wire::ChatWorkspaceKind::Dedicated,
                           .workspace_dir = root.string(),
                           .attachments = {{.path = (parent / "alias.txt").string(), .kind = wire::ChatAttachmentKind::File},
                                           {.path = folder.string(), .kind = wire::ChatAttachmentKind::Dir}}});
    auto chat = c->expect<m::ChatCreated>().chat;
    ASSERT_EQ(chat.attachments.size(), 2u);
    // The link was followed once, when attached.
    EXPECT_EQ(chat.attachments[0].path, (folder / "note.txt").string());

    auto read = [&](const fs::path& p) -> std::optional<std::string> {
        c->send(rq::ReadChatContextFile{.chat_id = chat.id, .path = p.string()});
        for (;;) {
            auto frame = c->next(60s);
            if (!frame) return "no answer";
            auto message = frame->message();
            if (!message) continue;
            if (auto* file = message->get<m::ChatContextFile>()) return file->content;
            if (message->kind() == K::Error) return std::nullopt;
        }
    };
    EXPECT_EQ(read(folder / "note.txt"), "mine");
    EXPECT_EQ(read(folder / "inner" / "deep.txt"), "deep");
    // The alias now names something else; it was never what is attached.
    fs::remove(parent / "alias.txt");
    fs::create_symlink(sibling / "keep.txt", parent / "alias.txt");
    EXPECT_EQ(read(parent / "alias.txt"), std::nullopt);

    // The attached file and a folder inside the attached one, swapped for links.
    fs::remove(folder / "note.txt");
    fs::create_symlink(sibling / "keep.txt", folder / "note.txt");
    EXPECT_EQ(read(folder / "note.txt"), std::nullopt);
    fs::remove_all(folder / "inner");
    fs::create_directory_symlink(sibling, folder / "inner");
    EXPECT_EQ(read(folder / "inner" / "keep.txt"), std::nullopt);
}

TEST_F(HardeningTest, VeskShowsControlCharactersInNamesEscapedAndKeepsJsonExact) {
    auto c = client();
    const std::string name = "evil\x1b]52;c;aGk=\x07name";
    c->send(rq::CreateProject{.name = name, .working_dir = root.string(), .default_shell = "/bin/sh"});
    c->expect<m::ProjectCreated>();
    spit(root / "file\x1b[2Jname", "x");

    auto listed = vesk::testing::run(testing::vesk_for(veskd, token, {"project", "ls"}), 120s);
    ASSERT_EQ(listed.exit_code, 0) << listed.stderr_text;
    EXPECT_EQ(listed.stdout_text.find('\x1b'), std::string::npos) << listed.stdout_text;
    EXPECT_EQ(listed.stdout_text.find('\x07'), std::string::npos);
    EXPECT_NE(listed.stdout_text.find("evil\\x1b]52;c;aGk=\\x07name"), std::string::npos) << listed.stdout_text;
}

TEST_F(HardeningTest, AChatWhoseTranscriptPassesTheMessageCapOpensInPieces) {
    auto c = client();
    c->send(rq::CreateChat{.title = "long",
                           .provider = wire::AgentProvider::Claude,
                           .workspace_kind = wire::ChatWorkspaceKind::Dedicated,
                           .workspace_dir = root.string()});
    auto chat = c->expect<m::ChatCreated>().chat;
    constexpr int lines = 70;
    {
        std::ofstream out(veskd.home() / "data" / "vesk" / "chats" / (chat.id.to_string() + ".jsonl"), std::ios::binary);
        const std::string text(1024 * 1024, 'a');
        for (int i = 0; i < lines; ++i) out << fmt::format(R"({{"type":"assistant","n":{},"text":"{}"}})", i, text) << '\n';
        out << fmt::format(R"({{"type":"assistant","text":"{}"}})", std::string(9 * 1024 * 1024, 'b')) << '\n';
    }
    c->send(rq::OpenChat{.chat_id = chat.id});
    std::size_t got = 0, pieces = 0;
    bool omitted = false;
    while (got < lines + 1) {
        auto history = c->await_body<m::ChatHistory>(120s);
        ASSERT_TRUE(history) << "cut off after " << got << " lines";
        EXPECT_EQ(history->append, pieces > 0);
        ++pieces;
        got += history->lines.size();
        for (const auto& l : history->lines) omitted = omitted || l.find("vesk_line_omitted") != std::string::npos;
    }
    EXPECT_EQ(got, static_cast<std::size_t>(lines + 1));
    EXPECT_GT(pieces, 1u);
    EXPECT_TRUE(omitted);
}

class HardeningGitTest : public HardeningTest {
protected:
    void git(const std::vector<std::string>& args) {
        vesk::testing::SpawnOptions o;
        o.argv = {"/usr/bin/git", "-C", root.string()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.env = {{"GIT_AUTHOR_NAME", "t"}, {"GIT_AUTHOR_EMAIL", "t@t"}, {"GIT_COMMITTER_NAME", "t"},
                 {"GIT_COMMITTER_EMAIL", "t@t"}};
        auto out = vesk::testing::run(o, 120s);
        ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
    }
};

TEST_F(HardeningGitTest, StatusNeverRunsTheRepositorysMonitorAndAHugeDiffSaysSo) {
    git({"init", "-q"});
    git({"add", "."});
    git({"commit", "-q", "-m", "first"});
    auto marker = parent / "monitor-ran";
    spit(parent / "monitor.sh", fmt::format("#!/bin/sh\ntouch '{}'\n", marker.string()));
    fs::permissions(parent / "monitor.sh", fs::perms::owner_all);
    git({"config", "core.fsmonitor", (parent / "monitor.sh").string()});

    auto c = client();
    auto p = project(*c);
    c->send(rq::GitStatus{.project_id = p.id});
    EXPECT_TRUE(c->await(K::GitStatusResult, 120s));
    EXPECT_FALSE(fs::exists(marker));

    std::string big;
    for (int i = 0; big.size() < 17u * 1024 * 1024; ++i) big += fmt::format("line {} of a large change\n", i);
    spit(root / "src" / "a.txt", big);
    c->send(rq::GitDiff{.project_id = p.id, .path = "", .staged = false});
    auto refused = c->expect<m::GitError>(K::GitError, 120s);
    EXPECT_NE(refused.message.find("too large"), std::string::npos) << refused.message;
}

TEST(HardeningGitHooksTest, AHookRunByTheDaemonGetsNoneOfItsCredentials) {
    testing::Veskd veskd(token, "", {{"VESK_TOKEN", "leak-me-not"}, {"TORMIL_API_KEY", "nor-me"}});
    vesk::testing::TempDir work;
    auto root = fs::canonical(work.path());
    auto git = [&](std::vector<std::string> args) {
        vesk::testing::SpawnOptions o;
        o.argv = {"/usr/bin/git", "-C", root.string()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        auto out = vesk::testing::run(o, 120s);
        ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
    };
    git({"init", "-q"});
    git({"config", "user.name", "t"});
    git({"config", "user.email", "t@t"});
    auto seen = root.parent_path() / (root.filename().string() + "-hook-env");
    fs::create_directories(root / ".git" / "hooks");
    spit(root / ".git" / "hooks" / "pre-commit", fmt::format("#!/bin/sh\nenv > '{}'\n", seen.string()));
    fs::permissions(root / ".git" / "hooks" / "pre-commit", fs::perms::owner_all);
    spit(root / "a.txt", "a");
    git({"add", "a.txt"});

    Client c(veskd.port());
    ASSERT_TRUE(c.sign_in(token));
    c.send(rq::CreateProject{.name = "g", .working_dir = root.string(), .default_shell = "/bin/sh"});
    auto p = c.expect<m::ProjectCreated>().project;
    c.send(rq::GitCommit{.project_id = p.id, .message = "first"});
    ASSERT_TRUE(c.await(K::GitActionResult, 120s));
    std::ifstream in(seen);
    std::string env((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(env, "");
    EXPECT_EQ(env.find("leak-me-not"), std::string::npos);
    EXPECT_EQ(env.find("nor-me"), std::string::npos);
    fs::remove(seen);
}

}  // namespace
}  // namespace vesk::daemon
