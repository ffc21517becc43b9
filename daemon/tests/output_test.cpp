#include "daemon/sessions/output.hpp"

#include <gtest/gtest.h>

namespace vesk::daemon {
namespace {

TEST(OutputFrame, LayoutIsKindUuidBigEndianSeqThenText) {
    auto id = Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
    ASSERT_TRUE(id);
    auto frame = make_output_frame(*id, 256, "hi");
    const std::string expected = std::string("\x01\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 17) +
                                 std::string("\x00\x00\x00\x00\x00\x00\x01\x00", 8) + "hi";
    EXPECT_EQ(*frame, expected);
    EXPECT_EQ(output_frame_seq(*frame), 256u);
    EXPECT_EQ(output_frame_text(*frame), "hi");
    EXPECT_EQ(make_output_frame(*id, 1, "")->size(), output_frame_header_bytes);
}

TEST(LastLines, CountsFromTheEndAndDropsLineEnds) {
    struct Case {
        const char* text;
        std::size_t count;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a\r\nb\r\nc\r\n", 2, {"b", "c"}},
        {"a\nb\nunfinished", 2, {"b", "unfinished"}},
        {"a\nb", 10, {"a", "b"}},
        {"\n\nx\n", 3, {"", "", "x"}},
        {"", 5, {}},
        {"a\nb", 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(last_lines(c.text, c.count), c.expected) << c.text;
}

// A client writes the lines with line breaks between them and goes on with
// the next frame where the last one ends: that must be where the cursor is.
TEST(TerminalTailLines, EndOnTheCursorLine) {
    struct Case {
        const char* text;
        std::size_t count;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"$ echo hello\r\n", 10, {"$ echo hello", ""}},
        {"a\r\nhello\r\n$ ", 10, {"a", "hello", "$ "}},
        {"a\r\nb\r\nc\r\n", 2, {"c", ""}},
        {"a\nb", 1, {"b"}},
        {"50%\r", 3, {"50%\r"}},
        {"x\r\n50%\r", 3, {"x", "50%\r"}},
        {"\n", 3, {"", ""}},
        {"", 5, {}},
        {"a\n", 0, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(terminal_tail_lines(c.text, c.count), c.expected) << c.text;
}

class RingTest : public ::testing::Test {
protected:
    Uuid id = Uuid::random_v4();
    // Room for three frames of 10 text bytes.
    OutputRing ring{3 * (output_frame_header_bytes + 10)};
    void push_text(const std::string& text) { ring.push(make_output_frame(id, ring.last_seq() + 1, text)); }
};

TEST_F(RingTest, ReplaysExactlyTheFramesAfterAGivenSeq) {
    for (auto t : {"0123456789", "abcdefghij"}) push_text(t);
    auto all = ring.after(0);
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ(output_frame_seq(*(*all)[0]), 1u);
    auto tail = ring.after(1);
    ASSERT_TRUE(tail);
    ASSERT_EQ(tail->size(), 1u);
    EXPECT_EQ(output_frame_text(*(*tail)[0]), "abcdefghij");
    EXPECT_TRUE(ring.after(2)->empty());
    EXPECT_FALSE(ring.after(3));  // ahead of the stream
}

TEST_F(RingTest, EvictionBeyondTheBudgetMeansResync) {
    for (auto t : {"aaaaaaaaaa", "bbbbbbbbbb", "cccccccccc", "dddddddddd"}) push_text(t);
    EXPECT_EQ(ring.first_seq(), 2u);
    EXPECT_EQ(ring.last_seq(), 4u);
    EXPECT_FALSE(ring.after(0));  // frame 1 is gone
    EXPECT_TRUE(ring.after(1));
    EXPECT_EQ(ring.text(), "bbbbbbbbbbccccccccccdddddddddd");
    // A single frame larger than the budget is still kept.
    push_text(std::string(500, 'x'));
    EXPECT_EQ(ring.first_seq(), 5u);
    EXPECT_EQ(ring.text().size(), 500u);
}

}  // namespace
}  // namespace vesk::daemon
