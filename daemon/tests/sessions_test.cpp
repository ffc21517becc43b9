#include "daemon/sessions/sessions.hpp"

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "util/testing/support.hpp"

namespace vesk::daemon {
namespace {

using namespace std::chrono_literals;

// Collects frames like a connection would, up to a frame budget.
class Collector : public OutputSubscriber {
public:
    explicit Collector(std::size_t capacity = SIZE_MAX) : capacity_(capacity) {}

    bool offer_output(const SharedBytes& frame, bool = false) override {
        std::lock_guard lock(mutex_);
        if (frames_.size() >= capacity_) return false;
        frames_.push_back(frame);
        changed_.notify_all();
        return true;
    }
    // A patient collector waits for room like a connection (see `hold`).
    bool notify_when_ready(std::function<void()> ready) override {
        std::lock_guard lock(mutex_);
        if (!patient_) return false;
        ready_ = std::move(ready);
        return true;
    }
    // Takes no more frames from now on, and waits for room when refusing.
    void hold() {
        std::lock_guard lock(mutex_);
        capacity_ = frames_.size();
        patient_ = true;
    }
    // Room again: a waiting follower is told.
    void release() {
        std::function<void()> ready;
        {
            std::lock_guard lock(mutex_);
            capacity_ = SIZE_MAX;
            ready = std::exchange(ready_, nullptr);
        }
        if (ready) ready();
    }
    bool waiting() const {
        std::lock_guard lock(mutex_);
        return ready_ != nullptr;
    }
    // A client that goes on reading what it was given, however slowly, while
    // it takes no new frame.
    void keep_reading() {
        std::lock_guard lock(mutex_);
        reading_ = true;
    }
    std::optional<std::chrono::steady_clock::time_point> output_taken_at() const override {
        std::lock_guard lock(mutex_);
        if (!reading_) return std::nullopt;
        return std::chrono::steady_clock::now();
    }
    void output_lagged(const Uuid&, std::uint64_t last_seq) override {
        std::lock_guard lock(mutex_);
        lagged_at_ = last_seq;
        changed_.notify_all();
    }

    std::string text() const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const auto& f : frames_) out.append(output_frame_text(*f));
        return out;
    }
    std::vector<std::uint64_t> seqs() const {
        std::lock_guard lock(mutex_);
        std::vector<std::uint64_t> out;
        for (const auto& f : frames_) out.push_back(output_frame_seq(*f));
        return out;
    }
    std::vector<SharedBytes> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    bool wait_for_text(const std::string& needle, std::chrono::milliseconds timeout = 30s) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (text().find(needle) != std::string::npos) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    std::optional<std::uint64_t> lagged_at() const {
        std::lock_guard lock(mutex_);
        return lagged_at_;
    }
    std::optional<std::uint64_t> wait_until_lagged(std::chrono::milliseconds timeout = 30s) {
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, timeout, [&] { return lagged_at_.has_value(); });
        return lagged_at_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t capacity_;
    bool patient_ = false;
    bool reading_ = false;
    std::function<void()> ready_;
    std::vector<SharedBytes> frames_;
    std::optional<std::uint64_t> lagged_at_;
};

class Completions : public SessionEvents {
public:
    void session_completed(const SessionRecord& last, std::optional<int> exit_code, bool) override {
        std::lock_guard lock(mutex_);
        done_[last.id] = exit_code;
        changed_.notify_all();
    }
    std::optional<std::optional<int>> wait(const Uuid& id, std::chrono::milliseconds timeout = 30s) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, timeout, [&] { return done_.count(id) > 0; })) return std::nullopt;
        return done_[id];
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<Uuid, std::optional<int>> done_;
};

class SessionsTest : public ::testing::Test {
protected:
    Completions events;
    SessionManager manager{{.ring_bytes = 64 * 1024}, &events};

    SessionRecord start(std::vector<std::string> argv, std::optional<platform::PtySize> size = std::nullopt) {
        auto r = manager.create({.argv = std::move(argv), .working_dir = "/", .size = size});
        EXPECT_TRUE(r) << r.error().report();
        return *r;
    }
    // A shell that reads lines and runs them, without echo or prompt noise.
    SessionRecord start_quiet_shell(std::optional<platform::PtySize> size = std::nullopt) {
        return start({"/bin/sh", "-c", "stty -echo; echo READY; exec sh"}, size);
    }
};

TEST_F(SessionsTest, OutputArrivesInSeqOrderFromOneAndCompletionCarriesTheExitCode) {
    auto sub = std::make_shared<Collector>();
    auto s = start({"/bin/sh", "-c", "sleep 0.2; for i in 1 2 3 4 5; do echo line$i; done; exit 3"});
    ASSERT_TRUE(manager.subscribe(s.id, sub, 0));
    auto code = events.wait(s.id);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 3);
    EXPECT_NE(sub->text().find("line1\r\nline2\r\nline3\r\nline4\r\nline5"), std::string::npos) << sub->text();
    auto seqs = sub->seqs();
    ASSERT_FALSE(seqs.empty());
    for (std::size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i + 1);
    for (const auto& f : sub->frames()) EXPECT_EQ(std::string_view(*f).substr(1, 16),
                                                 std::string_view(reinterpret_cast<const char*>(s.id.bytes.data()), 16));
    EXPECT_FALSE(manager.find(s.id));  // gone from the table once ended
}

TEST_F(SessionsTest, InputReachesTheProgramAndFramesAreSharedNotCopied) {
    auto a = std::make_shared<Collector>();
    auto b = std::make_shared<Collector>();
    auto s = start_quiet_shell();
    // From the start: output may come before the subscriptions.
    ASSERT_TRUE(manager.subscribe(s.id, a, 0));
    ASSERT_TRUE(manager.subscribe(s.id, b, 0));
    ASSERT_TRUE(a->wait_for_text("READY"));
    ASSERT_TRUE(manager.write_input(s.id, "echo hello-$((6*7)) $VESK_SESSION_ID\n"));
    ASSERT_TRUE(a->wait_for_text("hello-42 " + s.id.to_string()));
    ASSERT_TRUE(b->wait_for_text("hello-42"));
    auto fa = a->frames();
    auto fb = b->frames();
    ASSERT_EQ(fa.size(), fb.size());
    for (std::size_t i = 0; i < fa.size(); ++i) EXPECT_EQ(fa[i].get(), fb[i].get());
    EXPECT_FALSE(manager.write_input(Uuid::random_v4(), "x"));
}

TEST_F(SessionsTest, SplitCharacterIsNeverCutAndInvalidBytesAreReplaced) {
    // printf writes the first two bytes of a euro sign, pauses, then the rest.
    auto s = start({"/bin/sh", "-c", "sleep 0.2; printf 'A\\342\\202'; sleep 0.3; printf '\\254B\\377C'; sleep 0.2"});
    auto sub = std::make_shared<Collector>();
    ASSERT_TRUE(manager.subscribe(s.id, sub, 0));
    ASSERT_TRUE(events.wait(s.id));
    EXPECT_EQ(sub->text(), "A\xE2\x82\xAC" "B\xEF\xBF\xBD" "C");
    ASSERT_GE(sub->frames().size(), 2u);  // the pause split the output into frames
    for (const auto& f : sub->frames()) {
        auto t = output_frame_text(*f);
        EXPECT_FALSE(static_cast<unsigned char>(t.back()) >= 0xC0);  // no frame ends on a lead byte
    }
}

TEST_F(SessionsTest, ReplayFromSeqThenLiveWithoutGapsOrRepeats) {
    auto s = start_quiet_shell();
    auto first = std::make_shared<Collector>();
    ASSERT_TRUE(manager.subscribe(s.id, first, 0));
    ASSERT_TRUE(first->wait_for_text("READY"));
    ASSERT_TRUE(manager.write_input(s.id, "echo one\n"));
    ASSERT_TRUE(first->wait_for_text("one"));
    auto seen = first->seqs();

    auto late = std::make_shared<Collector>();
    auto outcome = manager.subscribe(s.id, late, seen.front());
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, SubscribeStatus::replayed);
    ASSERT_TRUE(manager.write_input(s.id, "echo two\n"));
    ASSERT_TRUE(late->wait_for_text("two"));
    auto seqs = late->seqs();
    ASSERT_FALSE(seqs.empty());
    EXPECT_EQ(seqs.front(), seen.front() + 1);
    for (std::size_t i = 1; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], seqs[i - 1] + 1);

    auto live = std::make_shared<Collector>();
    auto live_outcome = manager.subscribe(s.id, live, std::nullopt);
    ASSERT_TRUE(live_outcome);
    EXPECT_EQ(live_outcome->status, SubscribeStatus::live);
    EXPECT_TRUE(live->frames().empty());
    EXPECT_FALSE(manager.subscribe(Uuid::random_v4(), live, 0));
}

TEST_F(SessionsTest, ResyncWhenTheRequestedSeqIsPastTheRing) {
    // 64 KiB ring; print far more than that, then nothing more (a shell
    // would print its prompt, in a frame of its own, at any time after END):
    // the subscriber has seen the last frame once it has seen the line end.
    auto s = start({"/bin/sh", "-c", "stty -echo; head -c 400000 /dev/zero | tr '\\0' 'x'; echo END; exec cat"});
    auto sub = std::make_shared<Collector>();
    ASSERT_TRUE(manager.subscribe(s.id, sub, 0));
    ASSERT_TRUE(sub->wait_for_text("END\r\n"));
    auto outcome = manager.subscribe(s.id, std::make_shared<Collector>(), 0);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, SubscribeStatus::resync_required);
    EXPECT_EQ(outcome->last_seq, sub->seqs().back());
    auto ahead = manager.subscribe(s.id, std::make_shared<Collector>(), outcome->last_seq + 10);
    EXPECT_EQ(ahead->status, SubscribeStatus::resync_required);

    auto history = manager.history(s.id);
    ASSERT_TRUE(history);
    EXPECT_TRUE(history->truncated);
    EXPECT_EQ(history->last_seq, outcome->last_seq);
    EXPECT_LE(history->text.size(), 64u * 1024);
    EXPECT_NE(history->text.find("END"), std::string::npos);
}

TEST_F(SessionsTest, HistorySnapshotMatchesItsLastSeqUnderRunningOutput) {
    auto s = start({"/bin/sh", "-c", "stty -echo; i=0; while [ $i -lt 3000 ]; do echo n$i; i=$((i+1)); done; exec sh"});
    auto sub = std::make_shared<Collector>();
    ASSERT_TRUE(manager.subscribe(s.id, sub, 0));
    ASSERT_TRUE(sub->wait_for_text("n0"));
    int checked = 0;
    for (int round = 0; round < 40; ++round, std::this_thread::sleep_for(1ms)) {
        auto h = manager.history(s.id);
        ASSERT_TRUE(h);
        if (h->last_seq == 0) continue;
        ASSERT_FALSE(h->truncated);
        // Everything up to last_seq, as the subscriber saw it, is exactly the snapshot.
        std::string upto;
        for (auto deadline = std::chrono::steady_clock::now() + 30s;
             sub->frames().size() < h->last_seq && std::chrono::steady_clock::now() < deadline;) {
            std::this_thread::sleep_for(2ms);
        }
        auto frames = sub->frames();
        ASSERT_GE(frames.size(), h->last_seq);
        for (std::size_t i = 0; i < h->last_seq; ++i) upto.append(output_frame_text(*frames[i]));
        EXPECT_EQ(upto, h->text);
        ++checked;
    }
    EXPECT_GT(checked, 10);
    EXPECT_TRUE(sub->wait_for_text("n2999"));
}

TEST_F(SessionsTest, SlowSubscriberIsCutOffWhileAFastOneKeepsUp) {
    auto s = start_quiet_shell();
    auto slow = std::make_shared<Collector>(1);
    auto fast = std::make_shared<Collector>();
    ASSERT_TRUE(manager.subscribe(s.id, fast, 0));
    ASSERT_TRUE(fast->wait_for_text("READY"));
    ASSERT_TRUE(manager.subscribe(s.id, slow, std::nullopt));
    // One line at a time, each after the last arrived: separate frames
    // however late the reader runs.
    for (const char* line : {"a", "b", "c"}) {
        ASSERT_TRUE(manager.write_input(s.id, fmt::format("echo {}\n", line)));
        ASSERT_TRUE(fast->wait_for_text(fmt::format("{}\r\n", line)));
    }
    auto lagged = slow->wait_until_lagged();
    ASSERT_TRUE(lagged.has_value());
    EXPECT_EQ(*lagged, slow->seqs().back());
    EXPECT_EQ(slow->frames().size(), 1u);
}

// Output of a session without a terminal program; killing it ends nothing.
class IdleDriver : public SessionDriver {
public:
    Status input(std::string_view) override { return {}; }
    void stop() override {}
};

bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A follower whose client is full waits and then catches up from the ring
// when its session reads a terminal. A driven session's follower loses the
// subscription at once: its driver tells followers more right after each
// frame, which must not overtake the frames.
TEST_F(SessionsTest, AFullFollowerWaitsForItsClientUnlessTheSessionIsDriven) {
    auto s = start_quiet_shell();
    auto sub = std::make_shared<Collector>();
    ASSERT_TRUE(manager.subscribe(s.id, sub, 0));
    ASSERT_TRUE(sub->wait_for_text("READY", 30s));
    sub->hold();
    ASSERT_TRUE(manager.write_input(s.id, "echo b\n"));
    ASSERT_TRUE(eventually([&] { return sub->waiting(); }));
    ASSERT_TRUE(manager.write_input(s.id, "echo c\n"));
    sub->release();
    ASSERT_TRUE(sub->wait_for_text("c\r\n", 30s)) << sub->text();
    EXPECT_LT(sub->text().find("b\r\n"), sub->text().find("c\r\n")) << sub->text();
    EXPECT_FALSE(sub->lagged_at());
    auto seqs = sub->seqs();
    for (std::size_t i = 0; i < seqs.size(); ++i) EXPECT_EQ(seqs[i], i + 1);

    auto driven = manager.create({.working_dir = "/", .driver = std::make_shared<IdleDriver>()});
    ASSERT_TRUE(driven) << driven.error().report();
    auto follower = std::make_shared<Collector>();
    ASSERT_TRUE(manager.subscribe(driven->id, follower, 0));
    manager.feed(driven->id, "a\n");
    ASSERT_TRUE(follower->wait_for_text("a", 30s));
    follower->hold();
    manager.feed(driven->id, "b\n");
    ASSERT_TRUE(eventually([&] { return follower->lagged_at().has_value(); }));
    EXPECT_EQ(*follower->lagged_at(), 1u);
    EXPECT_FALSE(follower->waiting());
    manager.kill(driven->id);
}

// A follower a ring behind holds the program up for as long as its client
// goes on reading, also far past the stall limit, and then gets every byte;
// one whose client reads nothing is cut off after the stall limit while the
// program goes on for the others.
TEST(FollowerStallTest, AFollowerHoldsTheProgramWhileItsClientReadsAndIsCutOffWhenItStops) {
    constexpr auto stall_limit = 100ms;
    const std::string burst(1024 * 1024, 'x');
    for (bool reading : {true, false}) {
        SCOPED_TRACE(reading ? "its client still reads" : "its client reads nothing");
        Completions events;
        SessionManager manager{{.ring_bytes = 64 * 1024, .read_chunk_bytes = 4 * 1024, .follower_stall_limit = stall_limit},
                               &events};
        auto r = manager.create({.argv = {"/bin/sh", "-c",
                                          "stty raw -echo; printf R; read go; head -c 1048576 /dev/zero | tr '\\000' x; "
                                          "printf END; sleep 30"},
                                 .working_dir = "/"});
        ASSERT_TRUE(r) << r.error().report();
        auto follower = std::make_shared<Collector>();
        auto other = std::make_shared<Collector>();
        ASSERT_TRUE(manager.subscribe(r->id, follower, 0));
        ASSERT_TRUE(manager.subscribe(r->id, other, 0));
        ASSERT_TRUE(follower->wait_for_text("R"));
        follower->hold();
        if (reading) follower->keep_reading();
        ASSERT_TRUE(manager.write_input(r->id, "go\n"));
        ASSERT_TRUE(eventually([&] { return follower->waiting(); }));
        if (reading) {
            // Time is what is looked at: ten stall limits of a client that
            // takes no new frame but still reads.
            std::this_thread::sleep_for(10 * stall_limit);
            EXPECT_FALSE(follower->lagged_at());
            EXPECT_EQ(other->text().find("END"), std::string::npos) << "the program was not held up";
            follower->release();
            ASSERT_TRUE(follower->wait_for_text("END"));
            EXPECT_EQ(follower->text(), "R" + burst + "END");
            EXPECT_FALSE(follower->lagged_at());
            auto seqs = follower->seqs();
            for (std::size_t i = 0; i < seqs.size(); ++i) ASSERT_EQ(seqs[i], i + 1);
        } else {
            EXPECT_TRUE(follower->wait_until_lagged().has_value());
            ASSERT_TRUE(other->wait_for_text("END"));
            EXPECT_EQ(other->text(), "R" + burst + "END");
        }
        manager.kill(r->id);
    }
}

TEST_F(SessionsTest, ResizeFollowsTheClaim) {
    auto s = start_quiet_shell(platform::PtySize{80, 24});
    manager.connection_opened("A");
    manager.connection_opened("B");
    struct Step {
        const char* what;
        ConnectionId who;
        platform::PtySize size;
        ResizeStatus expected;
    };
    auto run = [&](const std::vector<Step>& steps) {
        for (const auto& step : steps) {
            auto out = manager.resize(s.id, step.who, step.size);
            EXPECT_EQ(out.status, step.expected) << step.what;
        }
    };
    run({{"unclaimed: anyone", "B", {100, 30}, ResizeStatus::applied},
         {"same size", "B", {100, 30}, ResizeStatus::unchanged},
         {"zero rows", "B", {100, 0}, ResizeStatus::failed}});
    auto claimed = manager.claim(s.id, {.connection = "A", .client_name = "laptop"});
    ASSERT_TRUE(claimed && *claimed && (*claimed)->granted);
    EXPECT_EQ((*claimed)->claim_id, "A");
    EXPECT_EQ((*claimed)->claimed_by, "laptop");
    run({{"owner", "A", {90, 20}, ResizeStatus::applied}, {"non-owner", "B", {91, 21}, ResizeStatus::not_owner}});
    EXPECT_EQ(manager.resize(Uuid::random_v4(), "A", {90, 20}).status, ResizeStatus::not_found);
    auto boundary = manager.resize(s.id, "A", {120, 40});
    ASSERT_EQ(boundary.status, ResizeStatus::applied);
    ASSERT_TRUE(boundary.boundary_seq.has_value());
    EXPECT_EQ(manager.find(s.id)->size, (platform::PtySize{120, 40}));
    manager.connection_closed("A", nullptr);
    run({{"owner gone: anyone", "B", {100, 30}, ResizeStatus::applied}});
}

TEST_F(SessionsTest, ClaimRules) {
    auto s = start_quiet_shell();
    for (auto c : {"A", "B", "C"}) manager.connection_opened(c);
    struct Step {
        const char* what;
        ClaimRequest request;
        bool granted;
        ConnectionId holder_after;
    };
    const std::vector<Step> steps = {
        {"first claim", {.connection = "A", .client_name = "a"}, true, "A"},
        {"again by the holder", {.connection = "A", .client_name = "a"}, true, "A"},
        {"another client", {.connection = "B", .client_name = "b"}, false, "A"},
        {"another client, force", {.connection = "B", .client_name = "b", .force = true}, true, "B"},
        {"reclaim by old id", {.connection = "C", .reclaim_connection_ids = {"X", "B"}}, true, "C"},
        {"reclaim list without the holder", {.connection = "A", .reclaim_connection_ids = {"B"}}, false, "C"},
    };
    for (const auto& step : steps) {
        auto claimed = manager.claim(s.id, step.request);
        ASSERT_TRUE(claimed && *claimed) << step.what;
        auto& out = *claimed;
        EXPECT_EQ(out->granted, step.granted) << step.what;
        EXPECT_EQ(out->claim_id, step.holder_after) << step.what;
    }
    manager.connection_closed("C", nullptr);
    auto after_close = manager.claim(s.id, {.connection = "A"});
    EXPECT_TRUE((*after_close)->granted);
    EXPECT_FALSE(*manager.claim(Uuid::random_v4(), {.connection = "A"}));
    EXPECT_FALSE(manager.claim(s.id, {.connection = "A", .client_name = std::string(max_client_name_bytes + 1, 'n')}));
}

TEST_F(SessionsTest, RecordChangesAttachmentsAndKill) {
    auto s = start({"/bin/sleep", "30"});
    EXPECT_EQ((*manager.rename(s.id, "build"))->name, "build");
    EXPECT_EQ((*manager.tag(s.id, {"x", "x", ""}))->tags, (std::vector<std::string>{"x", "x", ""}));
    auto att = *manager.set_attention(s.id, true, "permission", "Allow?");
    EXPECT_TRUE(att->awaiting_input);
    EXPECT_EQ(att->attention_prompt, "Allow?");
    EXPECT_FALSE((*manager.set_attention(s.id, false, "x", "y"))->attention_reason);
    EXPECT_FALSE(*manager.rename(Uuid::random_v4(), "x")) << "an unknown session is nothing, not an error";
    EXPECT_EQ(manager.attach(s.id, "A")->attached_clients, 1u);
    EXPECT_EQ(manager.attach(s.id, "A")->attached_clients, 1u);
    EXPECT_EQ(manager.attach(s.id, "B")->attached_clients, 2u);
    manager.connection_closed("B", nullptr);
    EXPECT_EQ(manager.find(s.id)->attached_clients, 1u);
    EXPECT_EQ(manager.detach(s.id, "A")->attached_clients, 0u);
    ASSERT_EQ(manager.list().size(), 1u);

    EXPECT_TRUE(manager.kill(s.id));
    EXPECT_FALSE(manager.kill(s.id));
    EXPECT_TRUE(manager.list().empty());
    auto code = events.wait(s.id);
    ASSERT_TRUE(code);
    EXPECT_EQ(*code, 128 + SIGHUP) << "the hang-up comes first";
}

TEST(SessionRetentionTest, EndedSessionsStayReadableUpToTheCountAndAgeLimits) {
    struct Case {
        const char* what;
        std::size_t count;
        std::chrono::seconds age;
        std::vector<bool> readable;  // of three sessions ended in turn
    };
    const Case cases[] = {
        {"within the limits", 5, std::chrono::hours(1), {true, true, true}},
        {"the oldest beyond the count", 2, std::chrono::hours(1), {false, true, true}},
        {"all beyond the age", 5, std::chrono::seconds(0), {false, false, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Completions events;
        SessionManager manager({.ring_bytes = 64 * 1024, .retained_sessions = c.count, .retained_for = c.age}, &events);
        std::vector<Uuid> ids;
        for (int i = 0; i < 3; ++i) {
            auto s = manager.create({.argv = {"/bin/sh", "-c", "echo said-" + std::to_string(i) + "; exit " + std::to_string(i)},
                                     .working_dir = "/"});
            ASSERT_TRUE(s);
            ASSERT_TRUE(events.wait(s->id, 30s));
            ids.push_back(s->id);
        }
        if (c.age.count() == 0) std::this_thread::sleep_for(10ms);
        for (int i = 0; i < 3; ++i) {
            auto history = manager.history(ids[i]);
            auto ended = manager.ended(ids[i]);
            EXPECT_EQ(history.has_value(), c.readable[i]) << i;
            EXPECT_EQ(ended.has_value(), c.readable[i]) << i;
            if (!history || !ended) continue;
            EXPECT_NE(history->text.find("said-" + std::to_string(i)), std::string::npos) << history->text;
            EXPECT_EQ(ended->exit_code, i);
            EXPECT_FALSE(manager.find(ids[i])) << "ended sessions leave the table";
        }
    }
}

TEST_F(SessionsTest, DefaultShellAndStartFailures) {
    EXPECT_EQ(default_shell(std::string("/bin/dash")), "/bin/dash");
    auto missing = manager.create({.argv = {"/no/such/program"}, .working_dir = "/"});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().report().find("/no/such/program"), std::string::npos);
    EXPECT_TRUE(manager.list().empty());
}

}  // namespace
}  // namespace vesk::daemon
