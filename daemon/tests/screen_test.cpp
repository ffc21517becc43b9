// The rendered terminal: what output leaves on the screen and in history.
#include <span>

#include <gtest/gtest.h>

#include "daemon/sessions/screen.hpp"

namespace vesk::daemon {
namespace {

std::vector<std::string> all_rows(const Screen& s) { return s.page(~std::uint64_t{0}, max_page_rows).lines; }

// Output into a screen of 10 x 4, and the rows it leaves.
struct RowsCase {
    const char* name;
    std::string output;
    std::vector<std::string> rows;
};

void expect_rows(std::span<const RowsCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(10, 4);
        s.feed(c.output);
        EXPECT_EQ(all_rows(s), c.rows);
    }
}

TEST(Screen, OutputBecomesRowsOfText) {
    const RowsCase cases[] = {
        {"lines", "one\r\ntwo\r\n", {"one", "two", ""}},
        {"a long line wraps", "abcdefghijkl", {"abcdefghij", "kl"}},
        {"carriage return overwrites", "hello\rJ", {"Jello"}},
        {"erase to end of line", "hello\r\x1b[K" "bye", {"bye"}},
        // What was cleared is gone: clearing scrolls nothing into history.
        {"clear screen", "old\r\n\x1b[2J\x1b[Hnew", {"new"}},
        {"wide characters", "\xe6\x97\xa5\xe6\x9c\xac!", {"\xe6\x97\xa5\xe6\x9c\xac!"}},
        {"colours are kept", "\x1b[31mred\x1b[0m", {"\x1b[31mred\x1b[m"}},
        {"colours that end as they began leave the row plain", "\x1b[31m\x1b[0mred", {"red"}},
        {"scrolled rows keep wide and combined characters",
         "cafe\xcc\x81\r\n\xe6\x97\xa5\xe6\x9c\xac!\r\n\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9" "b\r\n1\r\n2\r\n3",
         {"cafe\xcc\x81", "\xe6\x97\xa5\xe6\x9c\xac!", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9" "b", "1", "2", "3"}},
        {"a full-screen program leaves no history", "before\r\n\x1b[?1049h" "1\r\n2\r\n3\r\n4\r\n5\r\n6\x1b[?1049l",
         {"before", ""}},
    };
    expect_rows(cases);
}

// Rows leave the top of the screen for history only when a line feed or a
// wrap scrolls them off, as in the page's terminal; a scroll up or a line
// delete drops them.
TEST(Screen, OnlyRowsALineFeedScrollsOffGoToHistory) {
    const RowsCase cases[] = {
        {"a scroll up drops the top rows", "1\r\n2\r\n3\r\n4\x1b[S\x1b[2Sx", {"4", "", "", " x"}},
        {"a line delete at the top drops the rows", "1\r\n2\r\n3\r\n4\x1b[H\x1b[M\x1b[2My", {"y"}},
        {"a scroll up in a region at the top", "1\r\n2\r\n3\r\n4\x1b[1;3r\x1b[S\x1b[r", {"2", "3", "", "4"}},
        {"a line feed at the bottom of a region at the top", "1\r\n2\r\n3\r\n4\x1b[1;3r\x1b[3H\n\nq\x1b[r",
         {"1", "2", "3", "", "q", "4"}},
        {"an index and a next line at the bottom", "1\r\n2\r\n3\r\n4\x1b" "D\x1b" "Ez", {"1", "2", "3", "4", "", "z"}},
        {"a wrap at the bottom", "1\r\n2\r\n3\r\nabcdefghijklm", {"1", "2", "3", "abcdefghij", "klm"}},
        {"a line feed after a scroll up", "1\r\n2\r\n3\r\n4\x1b[S\r\n5", {"2", "3", "4", "", "5"}},
    };
    expect_rows(cases);
}

// A row's line draws its cells as they looked when written into a terminal:
// SGR sequences for what changes from cell to cell, a reset at the end of a
// row that is not plain, the background an erase left as an erase. Rows
// scrolled into history and rows laid out anew keep their looks.
TEST(Screen, RowsCarryTheirColoursAndAttributesAsSgr) {
    const RowsCase cases[] = {
        {"only what changes is named", "\x1b[1;31mab\x1b[32mc\x1b[22md\x1b[0me",
         {"\x1b[1;31mab\x1b[32mc\x1b[22md\x1b[me"}},
        {"the palette and RGB", "\x1b[91;48;5;200ma\x1b[38;2;1;2;3;49mb\x1b[m",
         {"\x1b[91;48;5;200ma\x1b[38;2;1;2;3;49mb\x1b[m"}},
        {"each attribute", "\x1b[1mb\x1b[0;2md\x1b[0;3mi\x1b[0;4mu\x1b[0;5mk\x1b[0;7mv\x1b[0;8mh\x1b[0;9ms\x1b[0;4:3mc\x1b[m",
         {"\x1b[1mb\x1b[22;2md\x1b[22;3mi\x1b[23;4mu\x1b[24;5mk\x1b[25;7mv\x1b[27;8mh\x1b[28;9ms\x1b[4:3;29mc\x1b[m"}},
        {"one end for bold and dim", "\x1b[1;2mx\x1b[22my", {"\x1b[1;2mx\x1b[my"}},
        {"a pen kept across lines", "\x1b[34mone\r\ntwo\x1b[m", {"\x1b[34mone\x1b[m", "\x1b[34mtwo\x1b[m"}},
        {"coloured blanks are kept, plain ones are not", "\x1b[44m  \x1b[m  x  ", {"\x1b[44m  \x1b[m  x"}},
        {"an erase with a background", "ab\x1b[41m\x1b[K\x1b[m", {"ab\x1b[41m\x1b[K\x1b[m"}},
        {"a cleared screen with a background", "\x1b[44m\x1b[2J\x1b[H\x1b[mx",
         {"x\x1b[44m\x1b[K\x1b[m", "\x1b[44m\x1b[K\x1b[m", "\x1b[44m\x1b[K\x1b[m", "\x1b[44m\x1b[K\x1b[m"}},
        {"the pen saved with the cursor", "\x1b[2;35m\x1b" "7\x1b[m\x1b" "8x", {"\x1b[2;35mx\x1b[m"}},
        {"fonts are not drawn", "\x1b[11mx\x1b[10m", {"x"}},
        {"rows scrolled into history", "\x1b[31m1\r\n\x1b[32m2\r\n\x1b[33m3\r\n\x1b[34m4\r\n\x1b[35m5\x1b[m",
         {"\x1b[31m1\x1b[m", "\x1b[32m2\x1b[m", "\x1b[33m3\x1b[m", "\x1b[34m4\x1b[m", "\x1b[35m5\x1b[m"}},
    };
    expect_rows(cases);

    Screen s(10, 4);
    s.feed("\x1b[31mabcdefghij\x1b[32mklm\x1b[m\r\nplain");
    s.resize(5, 4);
    EXPECT_EQ(all_rows(s), (std::vector<std::string>{"\x1b[31mabcde\x1b[m", "\x1b[31mfghij\x1b[m", "\x1b[32mklm\x1b[m", "plain"}));
}

// A wide character that does not fit in the last column goes on the next
// row; on a screen of one row the row it leaves has scrolled into history
// by then, and so keeps what was written on it.
TEST(Screen, AWideCharacterThatDoesNotFitOnAScreenOfOneRowGoesOnTheNextRow) {
    Screen s(4, 1);
    s.feed("abc\xe6\x97\xa5" "d");
    EXPECT_EQ(all_rows(s), (std::vector<std::string>{"abc", "\xe6\x97\xa5" "d"}));
}

// A cursor saved on a row or column the screen has lost since is restored
// onto the screen, at its last row and column: libvterm kept it off the
// screen, dropped what was written there and wrote past its own tables.
TEST(Screen, ACursorSavedBeforeTheScreenShrankIsRestoredOntoIt) {
    struct Case {
        const char* save;
        const char* restore;
    };
    for (auto [save, restore] : {Case{"\x1b" "7", "\x1b" "8"}, Case{"\x1b[s", "\x1b[u"}, Case{"\x1b[?1049h", "\x1b[?1049l"}}) {
        Screen s(20, 10);
        s.feed(std::string("top\x1b[10;20H") + save);
        s.resize(5, 3);
        s.feed(std::string(restore) + "X");
        auto rows = all_rows(s);
        ASSERT_FALSE(rows.empty()) << save;
        EXPECT_EQ(rows.front(), "top") << save;
        EXPECT_EQ(rows.back(), "    X") << save;
    }
}

TEST(Screen, ScrolledLinesKeepTheirNumbersAndAResizeStartsANewGeneration) {
    Screen s(20, 3);
    for (int i = 0; i < 10; ++i) s.feed("line " + std::to_string(i) + "\r\n");
    auto p = s.page(3, 2);
    EXPECT_EQ(p.generation, 1u);
    EXPECT_EQ(p.start_row, 1u);
    EXPECT_EQ(p.lines, (std::vector<std::string>{"line 1", "line 2"}));
    EXPECT_EQ(p.total_rows, 11u);

    s.resize(20, 3);  // the same size: nothing changes
    EXPECT_EQ(s.page(1, 1).generation, 1u);
    s.resize(10, 2);
    auto after = s.page(~std::uint64_t{0}, 100);
    EXPECT_EQ(after.generation, 2u);
    EXPECT_EQ(after.lines.front(), "line 0");
    EXPECT_EQ(after.lines[9], "line 9");
}

// A resize lays the lines out anew, as the page's terminal does: a narrower
// screen splits the lines that no longer fit, a wider one joins what had
// wrapped, and the line the cursor is on is only cut.
TEST(Screen, AResizeKeepsTheTextOfEveryLineAtTheNewWidth) {
    struct Case {
        const char* name;
        std::uint16_t cols, rows;
        std::string output;
        std::uint16_t new_cols, new_rows;
        std::vector<std::string> rows_after;
    };
    const Case cases[] = {
        {"narrower", 10, 4, "abcdefghijklmnop\r\nxy\r\n", 5, 4, {"abcde", "fghij", "klmno", "p", "xy", ""}},
        {"wider", 5, 4, "abcdefgh\r\n", 10, 4, {"abcdefgh", ""}},
        {"the cursor's line", 10, 4, "abcdefghijkl", 5, 4, {"abcde", "kl"}},
        {"taller, the cursor at the bottom", 10, 3, "0\r\n1\r\n2\r\n3\r\n4", 10, 5, {"0", "1", "2", "3", "4"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Screen s(c.cols, c.rows);
        s.feed(c.output);
        s.resize(c.new_cols, c.new_rows);
        EXPECT_EQ(all_rows(s), c.rows_after);
    }
}

// The drawing is made with the first output: a resize before it still
// starts a new generation, and the output is laid out at the new size.
TEST(Screen, AResizeBeforeAnyOutputCountsAndSizesTheFirstDrawing) {
    Screen s(20, 3);
    s.resize(20, 3);
    s.resize(5, 3);
    s.feed("abcdefgh");
    auto p = s.page(~std::uint64_t{0}, 10);
    EXPECT_EQ(p.generation, 2u);
    EXPECT_EQ(p.lines, (std::vector<std::string>{"abcde", "fgh"}));

    Screen quiet(20, 3);
    auto blank = quiet.page(~std::uint64_t{0}, 10);
    EXPECT_EQ(blank.generation, 1u);
    EXPECT_EQ(blank.lines, std::vector<std::string>{""});
}

TEST(Screen, AFloodKeepsTheNewestLines) {
    Screen s(80, 24);
    std::string chunk;
    for (int i = 0; i < 1000; ++i) chunk += "flooding line " + std::to_string(i) + "\r\n";
    for (int i = 0; i < 400; ++i) s.feed(chunk);
    s.feed("the end\r\n");
    auto p = s.page(~std::uint64_t{0}, 2);
    EXPECT_EQ(p.lines, (std::vector<std::string>{"the end", ""}));
    EXPECT_LE(s.page(~std::uint64_t{0}, max_page_rows).lines.size(), max_page_rows);
    EXPECT_GE(p.total_rows, max_scrollback_lines);
}

// Rows heavy with escape sequences: a few MiB of them are far fewer lines
// than history keeps, so what was drawn before a flood is still there after.
std::string coloured_rows(int first, int count) {
    std::string out;
    for (int i = first; i < first + count; ++i) {
        for (int k = 0; k < 150; ++k) out += "\x1b[31m\x1b[0m";
        out += "row " + std::to_string(i) + "\r\n";
    }
    return out;
}

TEST(Screen, OutputDroppedUndrawnLeavesTheRowsDrawnBeforeItInPlace) {
    Screen s(80, 24);
    s.feed("first\r\nsecond\r\n");
    ASSERT_EQ(s.page(2, 2).lines, (std::vector<std::string>{"first", "second"}));  // drawn

    // Two pieces past the bound on undrawn output, fed back to back: the
    // older one is dropped before it is drawn (unless the renderer took it
    // first, which changes nothing below).
    const int per_piece = 2000;
    std::string older = coloured_rows(0, per_piece), newer = coloured_rows(per_piece, per_piece);
    ASSERT_GT(older.size() + newer.size(), max_undrawn_bytes);
    ASSERT_LT(2 * per_piece + 2, static_cast<int>(max_scrollback_lines));
    s.feed(older);
    s.feed(newer);

    auto all = s.page(~std::uint64_t{0}, max_page_rows);
    EXPECT_EQ(all.start_row, 0u);
    EXPECT_EQ(all.total_rows, 2u + 2 * per_piece + 1);  // the cursor's empty line last
    ASSERT_EQ(all.lines.size(), all.total_rows);
    EXPECT_EQ(all.lines[0], "first");
    EXPECT_EQ(all.lines[1], "second");
    // The dropped rows keep their places, blank (or drawn, had they been).
    for (int i = 0; i < per_piece; ++i) {
        const auto& row = all.lines[2 + static_cast<std::size_t>(i)];
        if (!row.empty()) {
            EXPECT_EQ(row, "row " + std::to_string(i));
        }
    }
    for (int i = per_piece; i < 2 * per_piece; ++i) {
        EXPECT_EQ(all.lines[2 + static_cast<std::size_t>(i)], "row " + std::to_string(i));
    }
    EXPECT_EQ(s.page(1, 1).lines, (std::vector<std::string>{"first"}));
}

// Past the bound on undrawn output, the rows of what is dropped are
// counted, not drawn: the rows that follow them get the same numbers either
// way. Lines of 32 bytes put a line break in the same place of every block
// the count reads, the most one of its counters takes.
TEST(Screen, EveryLineOfAFloodKeepsItsRowWhetherDrawnOrDropped) {
    for (std::size_t line_bytes : {32, 61}) {
        SCOPED_TRACE(line_bytes);
        Screen s(80, 24);
        std::string line(line_bytes - 2, 'x');
        std::size_t per_piece = max_undrawn_bytes / 2 / line_bytes + 1;
        std::string piece;
        piece.reserve(per_piece * line_bytes);
        for (std::size_t i = 0; i < per_piece; ++i) piece += line + "\r\n";
        s.feed(piece);
        s.feed(piece);
        s.feed("the end");
        auto last = s.page(~std::uint64_t{0}, 2);
        EXPECT_EQ(last.total_rows, 2 * per_piece + 1);
        EXPECT_EQ(last.lines, (std::vector<std::string>{line, "the end"}));
    }
}

// Pieces that each end inside a line the next one finishes, as a terminal's
// reads cut a flood: a drop that stops after such a piece cuts the next one
// at its first line break (that line's row is dropped too), and a piece cut
// so and dropped whole later counts the rows it still held, not that one
// again. Every row keeps its number; the last lines are drawn.
TEST(Screen, AFloodCutInsideItsLinesKeepsEveryRowInPlace) {
    for (int pieces : {3, 5, 8}) {
        SCOPED_TRACE(pieces);
        Screen s(80, 24);
        const std::size_t per_piece = max_undrawn_bytes / 3 / 32;  // lines ending in each piece
        auto piece = [&](int n) {
            std::string out = n == 0 ? "" : "ead " + std::to_string(n - 1) + "\r\n";
            out.reserve(per_piece * 32 + 16);
            for (std::size_t i = 1; i < per_piece; ++i) out += std::string(30, 'x') + "\r\n";
            return out + "piece " + std::to_string(n) + " h";
        };
        for (int n = 0; n < pieces; ++n) s.feed(piece(n));
        s.feed("ead " + std::to_string(pieces - 1));
        auto last = s.page(~std::uint64_t{0}, 2);
        EXPECT_EQ(last.total_rows, static_cast<std::uint64_t>(pieces) * (per_piece - 1) + pieces);
        EXPECT_EQ(last.lines, (std::vector<std::string>{std::string(30, 'x'), "piece " + std::to_string(pieces - 1) + " head " + std::to_string(pieces - 1)}));
    }
}

}  // namespace
}  // namespace vesk::daemon
