// History pages of the rendered terminal, against a real veskd.
#include <chrono>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "daemon/tests/client.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/session_history.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
using namespace std::chrono_literals;
using testing::Client;

constexpr const char* token = "history-test-token";
constexpr std::uint64_t lines_printed = 10000;
constexpr std::uint64_t end_of_history = ~std::uint64_t{0};

class HistoryTest : public ::testing::Test {
protected:
    testing::Veskd veskd{token};
    std::unique_ptr<Client> c;
    Uuid session;

    void SetUp() override {
        c = std::make_unique<Client>(veskd.port());
        ASSERT_TRUE(c->sign_in(token));
        rq::NewSession r;
        r.mode = wire::SessionMode::Pty;
        r.command = "/bin/sh";
        r.arguments = std::vector<std::string>{"-c", fmt::format("seq 1 {}; sleep 60", lines_printed)};
        r.cols = 80;
        r.rows = 24;
        c->send(r);
        session = c->expect<m::SessionCreated>().session.id;
    }

    m::SessionHistoryPage page(std::uint64_t generation, std::uint64_t before_row, std::uint32_t max_rows) {
        c->send(rq::GetSessionHistoryPage{.session_id = session, .generation = generation, .before_row = before_row, .max_rows = max_rows});
        return c->expect<m::SessionHistoryPage>();
    }

    // Waits until the program's output is all drawn: the last line, then
    // the cursor's empty line.
    m::SessionHistoryPage settled() {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            auto p = page(0, end_of_history, 2);
            if (p.lines == std::vector<std::string>{std::to_string(lines_printed), ""}) return p;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the output was never drawn";
        return {};
    }
};

TEST_F(HistoryTest, PagesHoldEveryLineInOrderAndAResizeStartsANewGeneration) {
    auto last = settled();
    EXPECT_FALSE(last.stale);
    EXPECT_EQ(last.total_rows, lines_printed + 1);
    EXPECT_EQ(last.start_row, lines_printed - 1);

    // Walking back page by page from the end gives every line once.
    std::vector<std::string> all;
    std::uint64_t before = last.total_rows;
    while (before > 0) {
        auto p = page(last.generation, before, 1000);
        ASSERT_FALSE(p.stale);
        ASSERT_EQ(p.generation, last.generation);
        ASSERT_EQ(p.start_row + p.lines.size(), before);
        ASSERT_FALSE(p.lines.empty());
        all.insert(all.begin(), p.lines.begin(), p.lines.end());
        before = p.start_row;
    }
    ASSERT_EQ(all.size(), lines_printed + 1);
    for (std::uint64_t row = 0; row < lines_printed; ++row) ASSERT_EQ(all[row], std::to_string(row + 1)) << row;

    // Asking past the end gives the end; asking for nothing gives nothing.
    EXPECT_EQ(page(last.generation, end_of_history, 1).start_row, lines_printed);
    EXPECT_TRUE(page(last.generation, 10, 0).lines.empty());

    c->send(rq::ResizePty{.session_id = session, .request_id = Uuid::random_v4(), .rows = 10, .cols = 40});
    ASSERT_EQ(c->expect<m::PtyResizeResult>().status, wire::PtyResizeStatus::Applied);
    auto stale = page(last.generation, 100, 10);
    EXPECT_TRUE(stale.stale);
    EXPECT_TRUE(stale.lines.empty());
    EXPECT_EQ(stale.generation, last.generation + 1);
    auto fresh = page(stale.generation, end_of_history, 20);
    EXPECT_FALSE(fresh.stale);
    EXPECT_EQ(fresh.generation, stale.generation);
    ASSERT_FALSE(fresh.lines.empty());
    EXPECT_NE(std::find(fresh.lines.begin(), fresh.lines.end(), std::to_string(lines_printed)), fresh.lines.end());
}

// The tail the client starts from is numbered as the pages are: walking back
// from its first row gives every older row once, and the tail's rows follow
// them without a gap.
TEST_F(HistoryTest, TheTailCarriesTheRowNumbersThePagesGoOnFrom) {
    auto last = settled();
    c->send(rq::GetSessionHistory{session, std::nullopt, std::nullopt, 100});
    auto tail = c->expect<m::SessionHistory>();
    ASSERT_TRUE(tail.total_rows && tail.start_row && tail.generation);
    EXPECT_EQ(*tail.total_rows, last.total_rows);
    EXPECT_EQ(*tail.generation, last.generation);
    ASSERT_EQ(tail.lines.size(), 100u);
    EXPECT_EQ(*tail.start_row + tail.lines.size(), *tail.total_rows);

    std::vector<std::string> all = tail.lines;
    for (std::uint64_t before = *tail.start_row; before > 0;) {
        auto p = page(*tail.generation, before, 1500);
        ASSERT_FALSE(p.stale);
        ASSERT_EQ(p.start_row + p.lines.size(), before);
        ASSERT_FALSE(p.lines.empty());
        all.insert(all.begin(), p.lines.begin(), p.lines.end());
        before = p.start_row;
    }
    ASSERT_EQ(all.size(), lines_printed + 1);
    for (std::uint64_t row = 0; row < lines_printed; ++row) ASSERT_EQ(all[row], std::to_string(row + 1)) << row;

    // A tail that holds all the output has nothing before it.
    c->send(rq::GetSessionHistory{session, std::nullopt, std::nullopt, 100000});
    auto whole = c->expect<m::SessionHistory>();
    ASSERT_TRUE(whole.start_row);
    EXPECT_EQ(*whole.start_row, 0u);
    EXPECT_EQ(whole.lines.size(), lines_printed + 1);
    EXPECT_EQ(whole.lines.front(), "1");
}

}  // namespace
}  // namespace vesk::daemon
