#include "daemon/sessions/screen.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "daemon/sessions/pen.hpp"
#include "util/unicode.hpp"

namespace vesk::daemon {
namespace {

// libvterm's parser overruns its own stack on very large writes: it is
// given the output in pieces of this size.
constexpr std::size_t vterm_write_bytes = 16 * 1024;

// Dim and invisible, which libvterm's pen lacks, reach it as a font (SGR
// 10 + these bits), which its pen keeps, saves and restores with the
// cursor and resets as the page's terminal resets dim and invisible.
constexpr int font_dim = 1, font_invisible = 2;

// A cell never written or erased since. A written space is text (it counts
// in a row's length when the row is laid out anew); this is not.
constexpr char32_t null_cell = 0;
// The cell after a wide character.
constexpr char32_t wide_tail = 0xffffffff;
// A cell of more than one character (a letter and its combining marks, an
// emoji with its joiners and variation selectors) holds the number of its
// characters in the grid's table of clusters, past every code point.
constexpr char32_t first_cluster = 0x200000;

// One character per cell; a row never written has no cells (all null), so
// a quiet session's screen holds almost nothing.
struct Row {
    std::u32string cells;
    // The row goes on from the one above: the text reached the last column
    // and went on here. Rows laid out anew at another width join or split
    // at these.
    bool wrapped = false;
    // The pen of each cell; none while every cell is plain (most rows).
    std::vector<Pen> pens;
};

// Gives cells [from, to) of `row` the pen `pen`. Kept out of the writing of
// each character, which it would slow even where it is not called.
[[gnu::noinline]] void set_pens(Row& row, int from, int to, const Pen& pen) {
    if (row.pens.empty()) {
        if (pen.plain()) return;
        row.pens.resize(row.cells.size());
    }
    if (to == from + 1) row.pens[from] = pen;  // a character: nearly always
    else std::fill(row.pens.begin() + from, row.pens.begin() + to, pen);
}

// A row of `cols` cells, blank but for `pen` (the background an erase or a
// scroll leaves with it), or no cells when the pen is plain.
Row blank_row(int cols, const Pen& pen) {
    Row out;
    if (pen.plain()) return out;
    out.cells.assign(cols, 0);
    out.pens.assign(cols, pen);
    return out;
}

bool plain(const Row& row) {
    return std::ranges::all_of(row.pens, &Pen::plain);
}

// A row of the scrollback: its cells up to the last one written, each
// packed as UTF-8 packs a code point (stretched to 31 bits for clusters
// and wide tails), about a byte a cell where a row of the screen takes four;
// then, for a row that is not plain, its runs of cells of one pen: the
// column each starts at and its pen.
struct PackedRow {
    std::string bytes;
    std::uint32_t text_bytes = 0;  // the cells; the runs follow
    bool wrapped = false;
};

constexpr char32_t packed_wide_tail = 0x7fffffff;

// The last cell written or not plain; npos when there is none.
std::size_t last_used(const Row& row) {
    auto used = row.cells.find_last_not_of(null_cell);
    for (auto i = row.pens.size(); i-- > 0 && (used == std::u32string::npos || i > used);) {
        if (!row.pens[i].plain()) return i;
    }
    return used;
}

// A plain row has no runs: the first is a change from plain.
void pack_pens(const Row& row, std::size_t used, std::string& out) {
    if (row.pens.empty()) return;
    Pen last;
    for (std::size_t i = 0; i <= used; ++i) {
        if (row.pens[i] == last) continue;
        last = row.pens[i];
        append_packed(out, static_cast<std::uint16_t>(i), last);
    }
}

PackedRow pack(const Row& row) {
    PackedRow out;
    out.wrapped = row.wrapped;
    auto used = last_used(row);
    if (used == std::u32string::npos) return out;
    out.bytes.reserve(used + 1);
    for (std::size_t i = 0; i <= used; ++i) {
        auto v = row.cells[i] == wide_tail ? packed_wide_tail : row.cells[i];
        int extra = v < 0x80 ? 0 : v < 0x800 ? 1 : v < 0x10000 ? 2 : v < 0x200000 ? 3 : v < 0x4000000 ? 4 : 5;
        if (extra == 0) {
            out.bytes += static_cast<char>(v);
            continue;
        }
        static constexpr unsigned char lead[] = {0, 0xc0, 0xe0, 0xf0, 0xf8, 0xfc};
        out.bytes += static_cast<char>(lead[extra] | (v >> (6 * extra)));
        for (int k = extra - 1; k >= 0; --k) out.bytes += static_cast<char>(0x80 | ((v >> (6 * k)) & 0x3f));
    }
    out.text_bytes = static_cast<std::uint32_t>(out.bytes.size());
    pack_pens(row, used, out.bytes);
    return out;
}

Row unpack(const PackedRow& row) {
    Row out;
    out.wrapped = row.wrapped;
    auto b = std::string_view(row.bytes).substr(0, row.text_bytes);
    for (std::size_t i = 0; i < b.size();) {
        auto first = static_cast<unsigned char>(b[i++]);
        int extra = first < 0x80 ? 0 : first < 0xe0 ? 1 : first < 0xf0 ? 2 : first < 0xf8 ? 3 : first < 0xfc ? 4 : 5;
        char32_t v = extra == 0 ? first : first & (0x3f >> extra);
        for (int k = 0; k < extra && i < b.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(b[i++]) & 0x3f);
        out.cells += v == packed_wide_tail ? wide_tail : v;
    }
    auto runs = std::string_view(row.bytes).substr(row.text_bytes);
    if (runs.empty()) return out;
    out.pens.resize(out.cells.size());
    for (std::size_t at = 0; at < runs.size(); at += packed_pen_bytes) {
        auto [col, pen] = unpack_pen(runs.substr(at));
        auto end = at + packed_pen_bytes < runs.size() ? unpack_pen(runs.substr(at + packed_pen_bytes)).first : out.pens.size();
        std::fill(out.pens.begin() + col, out.pens.begin() + static_cast<std::ptrdiff_t>(end), pen);
    }
    return out;
}

// The cells of more than one character a grid has seen, each once: a
// screen sees few distinct ones.
class Clusters {
public:
    char32_t cell(std::u32string_view chars) {
        if (chars.size() == 1) return chars[0];
        auto [at, added] = numbers_.try_emplace(std::u32string(chars), static_cast<char32_t>(first_cluster + texts_.size()));
        if (added) texts_.push_back(at->first);
        return at->second;
    }
    void append(std::string& out, char32_t c) const {
        if (c < first_cluster) return append_utf8(out, c);
        for (char32_t part : texts_[c - first_cluster]) append_utf8(out, part);
    }

private:
    std::map<std::u32string, char32_t> numbers_;
    std::vector<std::u32string> texts_;
};

std::string row_text(const Row& row, const Clusters& clusters) {
    std::string out;
    out.reserve(row.cells.size());
    for (char32_t c : row.cells) {
        if (c == null_cell) out += ' ';
        else if (c != wide_tail) clusters.append(out, c);
    }
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

// A row as a line of the history: its text, with the SGR sequences that
// draw its cells as they look when any is not plain (ending plain, so the
// next line starts plain). A plain row is its text alone. Blank cells at
// the end are left out unless they have a look; blank ones of a background
// alone up to the last column are sent as an erase, as a program draws them.
std::string row_line(const Row& row, const Clusters& clusters, int cols) {
    if (plain(row)) return row_text(row, clusters);
    std::size_t end = row.cells.size();
    while (end > 0 && (row.cells[end - 1] == null_cell || row.cells[end - 1] == ' ') && row.pens[end - 1].plain()) --end;
    std::size_t erase_from = end;
    if (end == static_cast<std::size_t>(cols) && row.pens[end - 1] == row.pens[end - 1].erased()) {
        while (erase_from > 0 && row.cells[erase_from - 1] == null_cell && row.pens[erase_from - 1] == row.pens[end - 1]) --erase_from;
    }
    std::string out;
    out.reserve(end + 16);
    Pen pen;
    auto take = [&](const Pen& next) {
        if (next == pen) return;
        append_sgr(out, pen, next);
        pen = next;
    };
    for (std::size_t i = 0; i < erase_from; ++i) {
        auto c = row.cells[i];
        if (c == wide_tail) continue;
        take(row.pens[i]);
        if (c == null_cell) out += ' ';
        else clusters.append(out, c);
    }
    if (erase_from < end) {
        take(row.pens[end - 1]);
        out += "\x1b[K";
    }
    take(Pen{});
    return out;
}

}  // namespace

struct Screen::Grid {
    int rows, cols;
    std::deque<Row> main;
    std::optional<std::deque<Row>> alt;  // only while a program shows its own screen
    bool on_alt = false;
    VTermPos cursor{0, 0};
    VTermPos main_cursor{0, 0};  // the main screen's, while the other is shown
    std::uint64_t dropped = 0;  // rows dropped off the front of the scrollback
    // Made with the first line scrolled off: many screens never scroll.
    std::optional<std::deque<PackedRow>> scrollback;
    Clusters clusters;
    // The cursor stands past the last column (the next character wraps):
    // an erase from there leaves the last column alone.
    bool past_margin = false;
    int margin_row = 0;
    // Where the next character goes: where the last one written ended, or
    // where the cursor was moved since. One that does not fit there wraps.
    VTermPos next_at{0, 0};
    bool line_feeding = false;  // the terminal is reading a line feed
    // The terminal is reading a scroll up or a line delete: the page's
    // terminal drops the rows these take off the top, only rows a line
    // feed scrolls off go to its scrollback.
    bool dropping_rows = false;
    Pen pen;  // what the next character is written with
    bool pen_plain = true;  // `pen` is, asked once a change, not once a character

    std::size_t scrolled_lines() const { return scrollback ? scrollback->size() : 0; }

    Grid(int r, int c) : rows(r), cols(c), main(r) {}

    std::deque<Row>& cells() { return on_alt ? *alt : main; }
    const std::deque<Row>& cells() const { return on_alt ? *alt : main; }

    // The row `row` with a cell for every column, to be written.
    Row& writable(int row) {
        auto& r = cells()[row];
        if (r.cells.empty()) r.cells.resize(cols, null_cell);
        return r;
    }

    void scrolled(const Row& row) {
        if (!scrollback) scrollback.emplace();
        scrollback->push_back(pack(row));
        if (scrollback->size() > max_scrollback_lines) {
            scrollback->pop_front();
            ++dropped;
        }
    }

    // Erased cells keep the pen's background.
    void blank(VTermRect r) {
        auto& g = cells();
        auto erased = pen.erased();
        if (past_margin && r.start_row == cursor.row && r.start_col == cursor.col) ++r.start_col;
        int from = std::max(r.start_col, 0), to = std::min(r.end_col, cols);
        for (int row = std::max(r.start_row, 0); row < std::min(r.end_row, rows); ++row) {
            // A whole row erased no longer goes on from the one above.
            if (r.start_col <= 0 && r.end_col >= cols) g[row].wrapped = false;
            if (g[row].cells.empty() && erased.plain()) continue;
            auto& cells = writable(row).cells;
            std::fill(cells.begin() + from, cells.begin() + std::max(from, to), null_cell);
            if (from < to) set_pens(g[row], from, to, erased);
        }
    }

    // Writes a character of `width` cells at `pos`; a wide character one of
    // whose halves it covers is blanked whole.
    void put(VTermPos pos, std::u32string_view chars, int width) {
        int end = std::min(pos.col + std::max(width, 1), cols);
        bool wraps = pos.col == 0 && pos.row == next_at.row + 1 && next_at.col + std::max(width, 1) > cols;
        // A wide character that did not fit leaves the rest of the row
        // above blank (unless that row has scrolled off the top).
        if (wraps && pos.row > 0 && !past_margin && !cells()[pos.row - 1].cells.empty()) {
            auto& above = cells()[pos.row - 1].cells;
            std::fill(above.begin() + std::min(next_at.col, cols), above.end(), null_cell);
            set_pens(cells()[pos.row - 1], std::min(next_at.col, cols), cols, pen);
        }
        auto& row = writable(pos.row);
        if (wraps) row.wrapped = true;
        auto& c = row.cells;
        // The half left of a wide character overwritten is blanked, with
        // the pen writing.
        bool left_half = c[pos.col] == wide_tail && pos.col > 0, right_half = end < cols && c[end] == wide_tail;
        if (left_half) c[pos.col - 1] = null_cell;
        if (right_half) c[end] = null_cell;
        c[pos.col] = chars.empty() ? null_cell : clusters.cell(chars);
        for (int col = pos.col + 1; col < end; ++col) c[col] = wide_tail;
        // Plain text on a plain row, nearly all output, has no pens to set.
        if (!pen_plain || !row.pens.empty()) set_pens(row, pos.col - left_half, end + right_half, pen);
        past_margin = end == cols;
        margin_row = pos.row;
        next_at = VTermPos{pos.row, end};
    }

    void moved_to(VTermPos pos) {
        if (pos.row != next_at.row || pos.col != std::min(next_at.col, cols - 1)) next_at = pos;
        cursor = pos;
    }

    void move(VTermRect dest, VTermRect src) {
        auto& g = cells();
        int height = src.end_row - src.start_row, width = src.end_col - src.start_col;
        // Copy in the order that never reads a cell already overwritten.
        bool down = dest.start_row > src.start_row, right = dest.start_col > src.start_col;
        auto on_screen = [this](int row) { return row >= 0 && row < rows; };
        for (int i = 0; i < height; ++i) {
            int dy = down ? height - 1 - i : i;
            if (!on_screen(src.start_row + dy) || !on_screen(dest.start_row + dy)) continue;
            const Row& from = g[src.start_row + dy];
            if (from.cells.empty() && g[dest.start_row + dy].cells.empty()) continue;  // blank onto blank
            Row& to = writable(dest.start_row + dy);
            if (to.pens.empty() && !from.pens.empty()) to.pens.resize(to.cells.size());
            for (int j = 0; j < width; ++j) {
                int dx = right ? width - 1 - j : j;
                int to_col = dest.start_col + dx, from_col = src.start_col + dx;
                if (to_col < 0 || to_col >= cols || from_col < 0 || from_col >= cols) continue;
                to.cells[to_col] = from.cells.empty() ? null_cell : from.cells[from_col];
                if (!to.pens.empty()) to.pens[to_col] = from.pens.empty() ? Pen{} : from.pens[from_col];
            }
        }
    }

    // The place of row `i`; the end past the last row (an iterator moved
    // there by arithmetic may read past the deque's map).
    static std::deque<Row>::iterator at(std::deque<Row>& g, int i) {
        return i >= static_cast<int>(g.size()) ? g.end() : g.begin() + i;
    }

    // Whole rows moving up or down within a region: rows leave at one end
    // and blank ones come in at the other; rows a line feed scrolls off the
    // top of the main screen go to the scrollback.
    bool scroll_rows(VTermRect r, int downward) {
        if (r.start_col != 0 || r.end_col != cols) return false;
        // A scroll region set before the screen was made shorter may reach
        // past its bottom.
        r.start_row = std::max(r.start_row, 0);
        r.end_row = std::min(r.end_row, rows);
        if (r.end_row <= r.start_row) return true;
        auto& g = cells();
        int height = r.end_row - r.start_row;
        int n = std::min(std::abs(downward), height);
        if (next_at.row >= r.start_row && next_at.row < r.end_row) next_at.row -= downward > 0 ? n : -n;
        // Rows come in with the pen's background.
        auto erased = pen.erased();
        for (int i = 0; i < n; ++i) {
            if (downward > 0 && r.start_row == 0 && r.end_row == rows) {
                // The common case, a line feed at the bottom: the top row
                // leaves and its buffer comes back blank at the bottom.
                if (!on_alt && !dropping_rows) scrolled(g.front());
                Row reused = std::move(g.front());
                g.pop_front();
                reused.cells.clear();  // blank, keeping its buffer for the next line
                reused.pens.clear();
                reused.wrapped = false;
                if (!erased.plain()) reused = blank_row(cols, erased);
                g.push_back(std::move(reused));
            } else if (downward > 0) {
                if (r.start_row == 0 && !on_alt && !dropping_rows) scrolled(g[0]);
                g.erase(g.begin() + r.start_row);
                g.insert(at(g, r.end_row - 1), blank_row(cols, erased));
            } else {
                g.erase(g.begin() + r.end_row - 1);
                g.insert(g.begin() + r.start_row, blank_row(cols, erased));
            }
        }
        return true;
    }

    void switched_screen(bool to_alt) {
        on_alt = to_alt;
        if (on_alt) {
            alt.emplace(rows);
            main_cursor = cursor;
        } else {
            alt.reset();
        }
    }

    void resize(int new_rows, int new_cols, VTermPos* delta);

    std::vector<std::string> visible() const {
        std::vector<std::string> out;
        for (const auto& row : cells()) out.push_back(row_line(row, clusters, cols));
        // Blank rows below both the text and the cursor are not history.
        auto used = static_cast<std::size_t>(cursor.row) + 1;
        while (out.size() > used && out.back().empty()) out.pop_back();
        return out;
    }
};

// Laying the main screen's lines (the scrollback, then the screen) out at
// another width the way the page's terminal does, so that the rows the
// history sends after a resize are the rows the page shows: a narrower
// terminal splits the lines that no longer fit, keeping their text; a
// wider one joins the rows of a line that wrapped. The lines holding the
// cursor stay as they are (the program redraws them).
namespace {

// For the time of a layout, a wide character's own cell carries its
// width: a character moved to a row's last column leaves its tail behind.
constexpr char32_t wide_head = 0x40000000;

struct Layout {
    std::vector<Row> lines;  // each at least `cols` cells wide
    int ybase = 0;            // lines above the screen
    int y = 0;                // the cursor's row on the screen
    std::size_t most_lines = 0;
    std::uint64_t dropped = 0;  // lines pushed off the top

    int cursor_line() const { return ybase + y; }
};

bool has_text(const Row& r, int i) {
    auto c = r.cells[i];
    return c != null_cell && c != wide_tail;
}

int width_at(const Row& r, int i) {
    if (i < 0 || i >= static_cast<int>(r.cells.size())) return 1;
    auto c = r.cells[i];
    return c == wide_tail ? 0 : (c & wide_head) ? 2 : 1;
}

// The cells up to the end of the last character written.
int used_length(const Row& r) {
    for (int i = static_cast<int>(r.cells.size()) - 1; i >= 0; --i) {
        if (has_text(r, i)) return i + width_at(r, i);
    }
    return 0;
}

// The cells the `i`th row of a wrapped line gives the line: all of them,
// but for a last column left blank because a wide character did not fit.
int part_length(const std::vector<Row*>& line, std::size_t i, int cols) {
    if (i + 1 == line.size()) return used_length(*line[i]);
    bool ends_blank = !has_text(*line[i], cols - 1) && width_at(*line[i], cols - 1) == 1;
    bool next_starts_wide = width_at(*line[i + 1], 0) == 2;
    return ends_blank && next_starts_wide ? cols - 1 : cols;
}

// Copies `n` cells, backwards when `backwards` (the same row, moved right).
void copy_cells(Row& to, int to_col, const Row& from, int from_col, int n, bool backwards) {
    if (to.pens.empty() && !from.pens.empty()) to.pens.resize(to.cells.size());
    for (int k = 0; k < n; ++k) {
        int i = backwards ? n - 1 - k : k;
        to.cells[to_col + i] = from.cells[from_col + i];
        if (!to.pens.empty()) to.pens[to_col + i] = from.pens.empty() ? Pen{} : from.pens[from_col + i];
    }
}

// Cells [from, to) of `row` never written.
void clear_cells(Row& row, int from, int to) {
    std::fill(row.cells.begin() + from, row.cells.begin() + to, null_cell);
    if (!row.pens.empty()) std::fill(row.pens.begin() + from, row.pens.begin() + to, Pen{});
}

std::vector<Row*> wrapped_line(std::vector<Row>& lines, std::size_t first, std::size_t end) {
    std::vector<Row*> out;
    for (auto i = first; i < end; ++i) out.push_back(&lines[i]);
    return out;
}

void reflow_wider(Layout& l, int old_cols, int new_cols, int new_rows) {
    std::vector<std::pair<std::size_t, std::size_t>> removed;  // first line, count
    for (std::size_t y = 0; y + 1 < l.lines.size(); ++y) {
        std::size_t end = y + 1;
        while (end < l.lines.size() && l.lines[end].wrapped) ++end;
        if (end == y + 1) continue;
        auto line = wrapped_line(l.lines, y, end);
        auto cursor = static_cast<std::size_t>(l.cursor_line());
        if (cursor >= y && cursor < end) {
            y = end - 1;
            continue;
        }
        std::size_t dest = 0, src = 1;
        int dest_col = part_length(line, 0, old_cols), src_col = 0;
        while (src < line.size()) {
            int src_length = part_length(line, src, old_cols);
            int n = std::min(src_length - src_col, new_cols - dest_col);
            copy_cells(*line[dest], dest_col, *line[src], src_col, n, false);
            dest_col += n;
            if (dest_col == new_cols) {
                ++dest;
                dest_col = 0;
            }
            src_col += n;
            if (src_col == src_length) {
                ++src;
                src_col = 0;
            }
            // A wide character does not start in the last column.
            if (dest_col == 0 && dest != 0 && width_at(*line[dest - 1], new_cols - 1) == 2) {
                copy_cells(*line[dest], dest_col++, *line[dest - 1], new_cols - 1, 1, false);
                clear_cells(*line[dest - 1], new_cols - 1, new_cols);
            }
        }
        clear_cells(*line[dest], dest_col, new_cols);
        std::size_t unused = 0;
        for (std::size_t i = line.size() - 1; i > 0; --i) {
            if (i > dest || used_length(*line[i]) == 0) ++unused;
            else break;
        }
        if (unused > 0) removed.emplace_back(end - unused, unused);
        y = end - 1;
    }
    if (removed.empty()) return;
    std::vector<Row> kept;
    std::size_t next = 0, count = 0;
    for (std::size_t i = 0; i < l.lines.size(); ++i) {
        if (next < removed.size() && i >= removed[next].first) {
            if (i + 1 == removed[next].first + removed[next].second) ++next;
            ++count;
            continue;
        }
        kept.push_back(std::move(l.lines[i]));
    }
    l.lines = std::move(kept);
    // The screen takes lines back from the scrollback, or gains blank ones
    // at the bottom while there is none.
    for (std::size_t i = 0; i < count; ++i) {
        if (l.ybase == 0) {
            if (l.y > 0) --l.y;
            if (static_cast<int>(l.lines.size()) < new_rows) l.lines.push_back(Row{std::u32string(new_cols, null_cell), false});
        } else {
            --l.ybase;
        }
    }
}

// The lengths of the rows a wrapped line takes at `new_cols`: a wide
// character that would start in the last column starts the next row.
std::vector<int> narrower_lengths(const std::vector<Row*>& line, int old_cols, int new_cols) {
    int needed = 0;
    for (std::size_t i = 0; i < line.size(); ++i) needed += part_length(line, i, old_cols);
    std::vector<int> out;
    int src_col = 0, available = 0;
    std::size_t src = 0;
    while (available < needed) {
        if (needed - available < new_cols) {
            out.push_back(needed - available);
            break;
        }
        src_col += new_cols;
        int length = part_length(line, src, old_cols);
        if (src_col > length) {
            src_col -= length;
            ++src;
        }
        // (A row of one column takes a wide character's first half: a row
        // of none would never end the line.)
        bool ends_wide = new_cols > 1 && src < line.size() && width_at(*line[src], src_col - 1) == 2;
        if (ends_wide) --src_col;
        out.push_back(ends_wide ? new_cols - 1 : new_cols);
        available += out.back();
    }
    return out;
}

void reflow_narrower(Layout& l, int old_cols, int new_cols, int new_rows) {
    // New rows, each to go after the line of the old numbering it follows.
    std::vector<std::pair<std::size_t, std::vector<Row>>> added;
    std::size_t count_added = 0;
    // Lines dropped off the bottom below are not destroyed until the end:
    // a line above them that wrapped still reads them, as the page's
    // terminal does.
    std::size_t length = l.lines.size();
    for (int y = static_cast<int>(length) - 1; y >= 0; --y) {
        if (!l.lines[y].wrapped && used_length(l.lines[y]) <= new_cols) continue;
        int end = y + 1;
        while (l.lines[y].wrapped && y > 0) --y;
        if (l.cursor_line() >= y && l.cursor_line() < end) continue;
        auto line = wrapped_line(l.lines, y, end);
        int last_length = used_length(*line.back());
        auto lengths = narrower_lengths(line, old_cols, new_cols);
        if (lengths.empty()) continue;
        int to_add = static_cast<int>(lengths.size()) - static_cast<int>(line.size());
        int over = l.ybase == 0 && l.y != static_cast<int>(length) - 1
                       ? std::max(0, l.y - static_cast<int>(l.most_lines) + to_add)
                       : std::max(0, static_cast<int>(length) - static_cast<int>(l.most_lines) + to_add);
        if (to_add > 0) {
            std::vector<Row> rows(to_add, Row{std::u32string(std::max(old_cols, new_cols), null_cell), true});
            added.emplace_back(end - 1, std::move(rows));
            for (auto& r : added.back().second) line.push_back(&r);
            count_added += to_add;
        }
        // Moved from the end backwards, in place.
        int dest = static_cast<int>(lengths.size()) - 1, dest_col = lengths[dest];
        if (dest_col == 0 && dest > 0) dest_col = lengths[--dest];
        int src = static_cast<int>(line.size()) - std::max(to_add, 0) - 1, src_col = last_length;
        while (src >= 0 && dest >= 0) {
            int n = std::min(src_col, dest_col);
            copy_cells(*line[dest], dest_col - n, *line[src], src_col - n, n, true);
            dest_col -= n;
            if (dest_col == 0 && --dest >= 0) dest_col = lengths[dest];
            src_col -= n;
            if (src_col == 0) {
                --src;
                src_col = part_length(line, static_cast<std::size_t>(std::max(src, 0)), old_cols);
            }
        }
        for (std::size_t i = 0; i < line.size() && i < lengths.size(); ++i) {
            if (lengths[i] < new_cols) clear_cells(*line[i], lengths[i], lengths[i] + 1);
        }
        // The screen moves down over the new rows: blank rows at its bottom
        // go first, then its top goes to the scrollback.
        for (int i = to_add - over; i > 0; --i) {
            if (l.ybase == 0) {
                if (l.y < new_rows - 1) {
                    ++l.y;
                    --length;
                } else {
                    ++l.ybase;
                }
            } else if (l.ybase < static_cast<int>(std::min(l.most_lines, length + count_added)) - new_rows) {
                ++l.ybase;
            }
        }
    }
    l.lines.resize(length);
    if (added.empty()) return;
    std::vector<Row> out;
    out.reserve(length + count_added);
    // `added` runs from the bottom up.
    auto next = added.rbegin();
    for (std::size_t i = 0; i < l.lines.size(); ++i) {
        out.push_back(std::move(l.lines[i]));
        for (; next != added.rend() && next->first == i; ++next) {
            for (auto& r : next->second) out.push_back(std::move(r));
        }
    }
    for (; next != added.rend(); ++next) {
        for (auto& r : next->second) out.push_back(std::move(r));
    }
    l.lines = std::move(out);
    if (l.lines.size() > l.most_lines) {
        auto over = l.lines.size() - l.most_lines;
        l.lines.erase(l.lines.begin(), l.lines.begin() + static_cast<std::ptrdiff_t>(over));
        l.dropped += over;
    }
}

// The screen's rows at another size: more rows take lines back from the
// scrollback while the cursor is on the bottom row, else add blank rows at
// the bottom; fewer rows drop blank rows below the cursor, then send rows
// from the top to the scrollback.
void resize_rows(Layout& l, int old_rows, int new_rows, int cols, bool keeps_history) {
    int below_cursor_added = 0;
    for (int r = old_rows; r < new_rows; ++r) {
        if (static_cast<int>(l.lines.size()) >= new_rows + l.ybase) continue;
        if (keeps_history && l.ybase > 0 && static_cast<int>(l.lines.size()) <= l.ybase + l.y + below_cursor_added + 1) {
            --l.ybase;
            ++below_cursor_added;
        } else {
            l.lines.push_back(Row{std::u32string(cols, null_cell), false});
        }
    }
    for (int r = old_rows; r > new_rows; --r) {
        if (static_cast<int>(l.lines.size()) <= new_rows + l.ybase) continue;
        if (static_cast<int>(l.lines.size()) > l.ybase + l.y + 1) l.lines.pop_back();
        else ++l.ybase;
    }
    if (l.lines.size() > l.most_lines) {
        auto over = l.lines.size() - l.most_lines;
        l.lines.erase(l.lines.begin(), l.lines.begin() + static_cast<std::ptrdiff_t>(over));
        l.dropped += over;
        l.ybase = std::max(l.ybase - static_cast<int>(over), 0);
    }
    l.y = std::min(l.y, new_rows - 1) + below_cursor_added;
}

Row working(Row row, int cols) {
    if (static_cast<int>(row.cells.size()) < cols) row.cells.resize(cols, null_cell);
    if (!row.pens.empty()) row.pens.resize(row.cells.size());
    for (std::size_t i = 0; i + 1 < row.cells.size(); ++i) {
        if (row.cells[i + 1] == wide_tail && row.cells[i] != wide_tail) row.cells[i] |= wide_head;
    }
    return row;
}

Row finished(Row row, int cols) {
    row.cells.resize(cols, null_cell);
    if (!row.pens.empty()) row.pens.resize(row.cells.size());
    if (plain(row)) row.pens.clear();
    for (auto& c : row.cells) {
        if (c != wide_tail) c &= ~wide_head;
    }
    if (row.pens.empty() && row.cells.find_first_not_of(null_cell) == std::u32string::npos) row.cells.clear();
    return row;
}

}  // namespace

void Screen::Grid::resize(int new_rows, int new_cols, VTermPos* delta) {
    // The main screen, with its scrollback, is laid out anew; the other is
    // cut or extended as it is.
    Layout l;
    l.most_lines = max_scrollback_lines + static_cast<std::size_t>(new_rows);
    l.ybase = static_cast<int>(scrolled_lines());
    l.y = on_alt ? main_cursor.row : cursor.row;
    int wide = std::max(cols, new_cols);
    if (scrollback) {
        for (const auto& row : *scrollback) l.lines.push_back(working(unpack(row), wide));
    }
    for (auto& row : main) l.lines.push_back(working(std::move(row), wide));
    resize_rows(l, rows, new_rows, wide, true);
    if (new_cols > cols) reflow_wider(l, cols, new_cols, new_rows);
    if (new_cols < cols) reflow_narrower(l, cols, new_cols, new_rows);
    dropped += l.dropped;
    if (scrollback) scrollback->clear();
    main.clear();
    for (int i = 0; i < static_cast<int>(l.lines.size()); ++i) {
        auto row = finished(std::move(l.lines[i]), new_cols);
        if (i < l.ybase) {
            if (!scrollback) scrollback.emplace();
            scrollback->push_back(pack(row));
        } else if (static_cast<int>(main.size()) < new_rows) {
            main.push_back(std::move(row));
        }
    }
    while (static_cast<int>(main.size()) < new_rows) main.push_back(Row());
    int new_cursor_row = l.y;
    if (on_alt) {
        main_cursor.row = new_cursor_row;
        Layout a;
        a.most_lines = static_cast<std::size_t>(new_rows);
        a.y = cursor.row;
        for (auto& row : *alt) a.lines.push_back(working(std::move(row), wide));
        resize_rows(a, rows, new_rows, wide, false);
        alt->clear();
        for (auto& row : a.lines) alt->push_back(finished(std::move(row), new_cols));
        while (static_cast<int>(alt->size()) < new_rows) alt->push_back(Row());
        new_cursor_row = a.y;
    }
    if (delta) delta->row = new_cursor_row - cursor.row;
    next_at = {new_cursor_row, std::min(cursor.col, new_cols - 1)};
    rows = new_rows;
    cols = new_cols;
}

namespace {

Screen::Grid& grid_of(void* user) { return *static_cast<Screen::Grid*>(user); }

int on_putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    auto& g = grid_of(user);
    if (pos.row < 0 || pos.row >= g.rows || pos.col < 0 || pos.col >= g.cols) return 1;
    std::size_t n = 0;
    while (n < VTERM_MAX_CHARS_PER_CELL && info->chars[n]) ++n;
    g.put(pos, {reinterpret_cast<const char32_t*>(info->chars), n}, info->width);
    return 1;
}

int on_movecursor(VTermPos pos, VTermPos from, int, void* user) {
    auto& g = grid_of(user);
    // A line feed onto a row (not one scrolled in) ends the line above.
    if (g.line_feeding && pos.row == from.row + 1 && pos.row < g.rows) g.cells()[pos.row].wrapped = false;
    // A character written in the last column leaves the cursor there; any
    // other move takes it off the margin.
    if (pos.row != g.margin_row || pos.col != g.cols - 1) g.past_margin = false;
    g.moved_to(pos);
    return 1;
}

int on_scrollrect(VTermRect rect, int downward, int rightward, void* user) {
    if (rightward != 0) return 0;  // libvterm moves and erases cells instead
    return grid_of(user).scroll_rows(rect, downward) ? 1 : 0;
}

int on_moverect(VTermRect dest, VTermRect src, void* user) {
    grid_of(user).move(dest, src);
    return 1;
}

int on_erase(VTermRect rect, int, void* user) {
    grid_of(user).blank(rect);
    return 1;
}

std::uint32_t colour_of(const VTermColor& c, bool is_default) {
    if (is_default) return default_colour;
    if (VTERM_COLOR_IS_INDEXED(&c)) return palette_colour | c.indexed.idx;
    return rgb_colour | (std::uint32_t{c.rgb.red} << 16) | (std::uint32_t{c.rgb.green} << 8) | c.rgb.blue;
}

int on_setpenattr(VTermAttr attr, VTermValue* value, void* user) {
    auto& g = grid_of(user);
    auto& pen = g.pen;
    switch (attr) {
    case VTERM_ATTR_BOLD: pen.set(pen_bold, value->boolean); break;
    case VTERM_ATTR_UNDERLINE: pen.set_underline(value->number); break;
    case VTERM_ATTR_ITALIC: pen.set(pen_italic, value->boolean); break;
    case VTERM_ATTR_BLINK: pen.set(pen_blink, value->boolean); break;
    case VTERM_ATTR_REVERSE: pen.set(pen_inverse, value->boolean); break;
    case VTERM_ATTR_STRIKE: pen.set(pen_strike, value->boolean); break;
    case VTERM_ATTR_FONT:
        // Dim and invisible, which libvterm does not know, as the rewriter
        // below carries them.
        pen.set(pen_dim, value->number & font_dim);
        pen.set(pen_invisible, value->number & font_invisible);
        break;
    case VTERM_ATTR_FOREGROUND: pen.fg = colour_of(value->color, VTERM_COLOR_IS_DEFAULT_FG(&value->color)); break;
    case VTERM_ATTR_BACKGROUND: pen.bg = colour_of(value->color, VTERM_COLOR_IS_DEFAULT_BG(&value->color)); break;
    default: break;
    }
    g.pen_plain = pen.plain();
    return 1;
}

int on_settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto& g = grid_of(user);
    if (prop == VTERM_PROP_ALTSCREEN) g.switched_screen(value->boolean);
    return 1;
}

int on_resize(int rows, int cols, VTermPos* delta, void* user) {
    grid_of(user).resize(rows, cols, delta);
    return 1;
}

// What the terminal would answer the program (cursor reports and the like)
// goes nowhere: the session's own client answers.
void discard_output(const char*, size_t, void*) {}

const VTermStateCallbacks callbacks = {
    .putglyph = on_putglyph,
    .movecursor = on_movecursor,
    .scrollrect = on_scrollrect,
    .moverect = on_moverect,
    .erase = on_erase,
    .initpen = nullptr,
    .setpenattr = on_setpenattr,
    .settermprop = on_settermprop,
    .bell = nullptr,
    .resize = on_resize,
    .setlineinfo = nullptr,
};

// Rewrites the output, before libvterm reads it, where libvterm and the
// page's terminal part: the page takes mode 47 as the alternate screen
// (as 1047), CSI s and CSI u as saving and restoring the cursor (as ESC 7
// and ESC 8), restores the character sets with the cursor, and draws the
// line drawing set's 'y' and 'z' as ≤ and ≥, and resets the pen on a soft
// reset. Dim and invisible go to libvterm as a font (see `font_dim`); the
// fonts a program names are dropped, as the page's terminal ignores them.
// Keeps its place between writes, so a sequence cut between two of them is
// read whole.
class Rewriter {
public:
    // What the screen does at a place in the output, besides reading it.
    enum class Cue {
        cursor_restored,  // brings a restored cursor back onto the screen
        drop_begins,      // rows scrolled off the top from here on are dropped
        drop_ends,        // and from here on go to the scrollback again
    };
    struct Cut {
        std::size_t at;  // in the last output
        Cue cue;
    };

    void rewrite(std::string_view in, std::string& out) {
        cuts_.clear();
        for (char c : in) step(c, out);
    }
    // The places in the last output where the screen has a cue, in order: a
    // sequence that restores a saved cursor ends, one that scrolls up (SU)
    // or deletes lines (DL) begins or ends.
    const std::vector<Cut>& cuts() const { return cuts_; }

private:
    enum class Mode { ground, escape, designate, csi, string, string_escape };
    struct Sets {
        char g0 = 'B', g1 = 'B';
        bool shifted = false;  // G1 in use
    };
    static constexpr std::size_t longest_csi = 256;

    void step(char c, std::string& out) {
        switch (mode_) {
        case Mode::ground: return ground(c, out);
        case Mode::escape: return escape(c, out);
        case Mode::designate:
            (designating_g1_ ? sets_.g1 : sets_.g0) = c;
            out += c;
            mode_ = Mode::ground;
            return;
        case Mode::csi: return csi(c, out);
        case Mode::string:
            out += c;
            if (c == '\x07') mode_ = Mode::ground;
            else if (c == '\x1b') mode_ = Mode::string_escape;
            return;
        case Mode::string_escape:
            out += c;
            mode_ = c == '\\' ? Mode::ground : c == '\x1b' ? Mode::string_escape : Mode::string;
            return;
        }
    }
    void ground(char c, std::string& out) {
        if (c == '\x1b') {
            mode_ = Mode::escape;
            return;
        }
        if (c == '\x0e') sets_.shifted = true;
        if (c == '\x0f') sets_.shifted = false;
        char set = sets_.shifted ? sets_.g1 : sets_.g0;
        if (set == '0' && (c == 'y' || c == 'z')) {
            // Written in ASCII for the one character: libvterm leaves a
            // run of text with UTF-8 in it untranslated.
            std::string_view designate = sets_.shifted ? "\x1b)" : "\x1b(";
            out += designate;
            out += 'B';
            out += c == 'y' ? "\u2264" : "\u2265";
            out += designate;
            out += '0';
            return;
        }
        out += c;
    }
    void escape(char c, std::string& out) {
        mode_ = Mode::ground;
        if (c == '[') {
            csi_ = "\x1b[";
            mode_ = Mode::csi;
            return;
        }
        if (c == '\x1b') {
            out += c;
            mode_ = Mode::escape;
            return;
        }
        out += '\x1b';
        out += c;
        if (c == '(' || c == ')') {
            designating_g1_ = c == ')';
            mode_ = Mode::designate;
        } else if (c == ']' || c == 'P' || c == '_' || c == '^' || c == 'X') {
            mode_ = Mode::string;
        } else if (c == '7') {
            save();
        } else if (c == '8') {
            restore(out);
        } else if (c == 'c') {
            sets_ = saved_ = {};
            look_ = saved_look_ = 0;
        }
    }
    void csi(char c, std::string& out) {
        if (c == '\x1b') {
            out += csi_;
            mode_ = Mode::escape;
            return;
        }
        csi_ += c;
        bool final = c >= 0x40 && c <= 0x7e;
        if (!final && csi_.size() < longest_csi) return;
        mode_ = Mode::ground;
        if (csi_ == "\x1b[s") {
            save();
            out += "\x1b" "7";
        } else if (csi_ == "\x1b[u") {
            out += "\x1b" "8";
            restore(out);
        } else if (csi_ == "\x1b[?47h" || csi_ == "\x1b[?47l") {
            out += "\x1b[?1047";
            out += c;
        } else if (c == 'm') {
            sgr(out);
        } else if (csi_ == "\x1b[!p") {
            out += csi_;
            out += "\x1b[m";
            look_ = 0;
        } else {
            // libvterm saves and restores the pen with the cursor here too.
            if (csi_ == "\x1b[?1048h" || csi_ == "\x1b[?1049h") saved_look_ = look_;
            bool restores = csi_ == "\x1b[?1048l" || csi_ == "\x1b[?1049l";
            if (restores) look_ = saved_look_;
            bool drops = drops_rows();
            if (drops) cuts_.push_back({out.size(), Cue::drop_begins});
            out += csi_;
            if (drops) cuts_.push_back({out.size(), Cue::drop_ends});
            if (restores) cuts_.push_back({out.size(), Cue::cursor_restored});
        }
    }
    // A scroll up or a line delete, in its plain form (no private marker or
    // intermediate).
    bool drops_rows() const {
        char final = csi_.back();
        return (final == 'S' || final == 'M') &&
               std::string_view(csi_).substr(2, csi_.size() - 3).find_first_not_of("0123456789;") == std::string_view::npos;
    }
    static int number(std::string_view p) {
        int n = 0;
        auto [end, error] = std::from_chars(p.data(), p.data() + p.size(), n);
        return p.empty() ? 0 : error == std::errc() && end == p.data() + p.size() ? n : -1;
    }
    // An RGB colour in the form with colons that names a colour space
    // (38:2:SPACE:R:G:B), which libvterm misreads, without the space.
    static std::optional<std::string> without_colour_space(std::string_view p) {
        if (!(p.starts_with("38:2:") || p.starts_with("48:2:") || p.starts_with("58:2:")) || std::ranges::count(p, ':') != 5) {
            return std::nullopt;
        }
        auto space_end = p.find(':', 5);
        return std::string(p.substr(0, 5)) + std::string(p.substr(space_end + 1));
    }
    // An SGR sequence, with dim, invisible and their ends carried as a
    // font; as it came when it has none of them (nearly always).
    void sgr(std::string& out) {
        auto params = std::string_view(csi_).substr(2, csi_.size() - 3);
        if (params.find_first_not_of("0123456789;:") != std::string_view::npos) {
            out += csi_;  // not SGR (a private form)
            return;
        }
        auto& parts = parts_;
        parts.clear();
        for (std::size_t at = 0;;) {
            auto semicolon = params.find(';', at);
            parts.push_back(params.substr(at, semicolon == std::string_view::npos ? std::string_view::npos : semicolon - at));
            if (semicolon == std::string_view::npos) break;
            at = semicolon + 1;
        }
        auto& kept = kept_;
        kept.clear();
        auto keep = [&kept](std::string_view p) {
            if (!kept.empty()) kept += ';';
            kept += p;
        };
        bool rewritten = false, look_changed = false;
        for (std::size_t i = 0; i < parts.size(); ++i) {
            auto p = parts[i];
            if (auto rgb = without_colour_space(p)) {
                keep(*rgb);
                rewritten = true;
                continue;
            }
            int n = p.find(':') == std::string_view::npos ? number(p) : -1;
            if (n == 38 || n == 48 || n == 58) {
                // A colour's own parameters are not attributes.
                int form = i + 1 < parts.size() ? number(parts[i + 1]) : -1;
                std::size_t own = form == 5 ? 2 : form == 2 ? 4 : 0;
                for (std::size_t k = 0; k <= own && i < parts.size(); ++k) keep(parts[i++]);
                --i;
                continue;
            }
            bool dropped = true;
            if (n == 0) look_ = 0, dropped = false;  // libvterm resets the font with the rest
            else if (n == 2) look_ |= font_dim;
            else if (n == 8) look_ |= font_invisible;
            else if (n == 22) look_ &= ~font_dim, dropped = false;
            else if (n == 28) look_ &= ~font_invisible;
            else if (n < 10 || n > 19) dropped = false;
            look_changed |= n == 2 || n == 8 || n == 22 || n == 28;
            rewritten |= dropped;
            if (!dropped) keep(p);
        }
        if (!rewritten && !look_changed) {
            out += csi_;
            return;
        }
        if (look_changed) keep(std::to_string(10 + look_));
        if (kept.empty()) return;  // only fonts: nothing the page's terminal takes
        out += "\x1b[";
        out += kept;
        out += 'm';
    }
    void save() {
        saved_ = sets_;
        saved_look_ = look_;
    }
    void restore(std::string& out) {
        look_ = saved_look_;
        sets_ = saved_;
        out += "\x1b(";
        out += sets_.g0;
        out += "\x1b)";
        out += sets_.g1;
        out += sets_.shifted ? '\x0e' : '\x0f';
        cuts_.push_back({out.size(), Cue::cursor_restored});
    }

    Mode mode_ = Mode::ground;
    bool designating_g1_ = false;
    std::string csi_;
    Sets sets_, saved_;
    int look_ = 0, saved_look_ = 0;  // dim and invisible, as `font_dim` bits
    // Reused by every SGR sequence.
    std::vector<std::string_view> parts_;
    std::string kept_;
    std::vector<Cut> cuts_;
};

// Output waiting to be drawn: the text of a shared buffer (an output frame
// the session's ring holds as well), so that queueing it copies nothing.
struct Undrawn {
    std::shared_ptr<const std::string> bytes;
    std::size_t from = 0;
    // The line feeds in text(), for the rows of a piece dropped undrawn.
    std::uint64_t lines = 0;
    std::string_view text() const { return std::string_view(*bytes).substr(from); }
    // What it holds in memory, about: many small frames cost more than
    // their text.
    std::size_t cost() const { return text().size() + piece_overhead_bytes; }
    static constexpr std::size_t piece_overhead_bytes = 128;
};

// Counted on the output path for every piece queued, while its bytes are
// still in the cache from the read that brought them. Counted only once a
// flood outran the renderer, nearly every byte of a flood was read back
// from memory megabytes later, on the thread that reads the terminal. Each
// lane of a block counts in a byte (at most 255 rounds, so it cannot
// overflow), which the compiler turns into a compare and a subtract per
// vector; std::count widens every byte's count to a word and took ten times
// the instructions.
std::uint64_t count_lines(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    constexpr std::size_t lanes = 32, most_rounds = 255;
    std::uint64_t lines = 0;
    while (n >= lanes) {
        std::size_t rounds = std::min(n / lanes, most_rounds);
        unsigned char counts[lanes] = {};
        for (std::size_t r = 0; r < rounds; ++r, p += lanes) {
            for (std::size_t j = 0; j < lanes; ++j) counts[j] += p[j] == '\n';
        }
        for (unsigned char c : counts) lines += c;
        n -= rounds * lanes;
    }
    for (std::size_t i = 0; i < n; ++i) lines += p[i] == '\n';
    return lines;
}

}  // namespace

// One session's drawing: the terminal, the grid and the output waiting.
struct Screen::State {
    std::mutex draw_mutex;  // held while drawing; guards vt, grid, generation
    VTerm* vt = nullptr;
    std::unique_ptr<Grid> grid;
    Rewriter rewriter;
    std::string rewritten;  // reused between writes
    std::uint64_t generation = 1;

    std::mutex waiting_mutex;  // guards the members below
    std::optional<std::deque<Undrawn>> waiting;  // none once all is drawn: an idle screen holds no queue
    std::size_t waiting_bytes = 0;  // the cost of `waiting`
    // Lines dropped undrawn ahead of `waiting`, not yet counted by the grid.
    std::uint64_t skipped_rows = 0;
    bool queued = false;  // with the renderer, or being drawn by it
    std::chrono::steady_clock::time_point waiting_since, fed_at;

    State(int rows, int cols, std::uint64_t generation)
        : grid(std::make_unique<Grid>(rows, cols)), generation(generation) {
        vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, 1);
        vterm_output_set_callback(vt, discard_output, nullptr);
        auto* state = vterm_obtain_state(vt);
        vterm_state_set_callbacks(state, &callbacks, grid.get());
        vterm_state_reset(state, 1);
    }
    ~State() { vterm_free(vt); }

    // Queues `piece`; true when the renderer is to be told.
    bool add(Undrawn piece) {
        piece.lines = count_lines(piece.text());
        auto now = std::chrono::steady_clock::now();
        std::lock_guard lock(waiting_mutex);
        if (!waiting) waiting.emplace();
        if (waiting->empty()) waiting_since = now;
        fed_at = now;
        waiting_bytes += piece.cost();
        waiting->push_back(std::move(piece));
        if (waiting_bytes > max_undrawn_bytes) drop_oldest_locked();
        return !std::exchange(queued, true);
    }

    // Keeps the newest output within half the bound, cutting at a line
    // start: whole pieces first, then the rest of a line cut into.
    void drop_oldest_locked() {
        bool at_line_start = true;
        auto& queue = *waiting;
        while (waiting_bytes > max_undrawn_bytes / 2 && queue.size() > 1) {
            auto text = queue.front().text();
            skipped_rows += queue.front().lines;
            at_line_start = text.empty() || text.back() == '\n';
            waiting_bytes -= queue.front().cost();
            queue.pop_front();
        }
        if (at_line_start) return;
        auto& front = queue.front();
        auto newline = front.text().find('\n');
        if (newline == std::string_view::npos) return;
        ++skipped_rows;
        --front.lines;
        front.from += newline + 1;
        waiting_bytes -= newline + 1;
    }

    // Draws at least `bytes` of what waits (all of it when there is less);
    // false once nothing waits. The draw lock is held by the caller.
    bool draw_waiting(std::size_t bytes = ~std::size_t{0}) {
        std::vector<Undrawn> batch;
        std::uint64_t skipped;
        bool more;
        {
            std::lock_guard lock(waiting_mutex);
            for (std::size_t taken = 0; waiting && taken < bytes && !waiting->empty(); waiting->pop_front()) {
                taken += waiting->front().cost();
                waiting_bytes -= waiting->front().cost();
                batch.push_back(std::move(waiting->front()));
            }
            skipped = std::exchange(skipped_rows, 0);
            more = waiting && !waiting->empty();
            if (!more) {
                queued = false;
                waiting.reset();
            }
        }
        skip_lines(skipped);
        for (const auto& piece : batch) {
            auto text = piece.text();
            for (std::size_t at = 0; at < text.size(); at += vterm_write_bytes) {
                rewritten.clear();
                rewriter.rewrite(text.substr(at, vterm_write_bytes), rewritten);
                write_rewritten();
            }
        }
        return more;
    }
    // Writes `rewritten`, keeping the cursor on the screen after each
    // restore of a saved one, and telling the grid where rows scrolled off
    // are dropped.
    void write_rewritten() {
        std::string_view text = rewritten;
        std::size_t done = 0;
        for (auto [at, cue] : rewriter.cuts()) {
            write_terminal(text.substr(done, at - done));
            done = at;
            switch (cue) {
            case Rewriter::Cue::cursor_restored: keep_cursor_on_screen(); break;
            case Rewriter::Cue::drop_begins: grid->dropping_rows = true; break;
            case Rewriter::Cue::drop_ends: grid->dropping_rows = false; break;
            }
        }
        write_terminal(text.substr(done));
    }
    // libvterm restores a cursor saved before the screen was made smaller
    // where it was, off the screen, and then writes past the ends of its own
    // rows and tab stops. The page's terminal brings it back onto the
    // screen.
    void keep_cursor_on_screen() {
        VTermPos at;
        vterm_state_get_cursorpos(vterm_obtain_state(vt), &at);
        if (at.row < grid->rows && at.col < grid->cols) return;
        auto to = "\x1b[" + std::to_string(std::min(at.row, grid->rows - 1) + 1) + ";" +
                  std::to_string(std::min(at.col, grid->cols - 1) + 1) + "H";
        vterm_input_write(vt, to.data(), to.size());
    }
    // Writes each line feed on its own, for the grid to know it from a
    // move down.
    void write_terminal(std::string_view text) {
        while (!text.empty()) {
            auto feed = std::ranges::find_if(text, [](char c) { return c == '\n' || c == '\v' || c == '\f'; });
            auto before = static_cast<std::size_t>(feed - text.begin());
            if (before > 0) vterm_input_write(vt, text.data(), before);
            if (feed == text.end()) return;
            bool wrap_pending = grid->past_margin;
            grid->line_feeding = true;
            vterm_input_write(vt, text.data() + before, 1);
            grid->line_feeding = false;
            // The page's terminal takes a line feed as the end of a wrap
            // waiting: the next character goes in the last column.
            if (wrap_pending) vterm_input_write(vt, "\x1b[D\x1b[C", 6);
            text.remove_prefix(before + 1);
        }
    }
    // Output dropped undrawn held `lines` lines: they pass through the
    // terminal as blank ones, so the rows drawn before them keep their
    // numbers and the output after them starts on a line of its own. Past
    // what history and the screen hold, only the count moves on.
    void skip_lines(std::uint64_t lines) {
        if (lines == 0) return;
        auto& g = *grid;
        std::uint64_t kept = max_scrollback_lines + static_cast<std::uint64_t>(g.rows);
        std::uint64_t fed = std::min(lines, kept);
        // Never destroyed, like the drawing thread that uses it: that thread
        // may still draw while the process exits.
        static const auto& feeds = *new std::string([] {
            std::string out;
            for (std::size_t i = 0; i < vterm_write_bytes / 2; ++i) out += "\r\n";
            return out;
        }());
        for (std::uint64_t left = fed; left > 0;) {
            auto now = std::min<std::uint64_t>(left, feeds.size() / 2);
            vterm_input_write(vt, feeds.data(), static_cast<std::size_t>(now * 2));
            left -= now;
        }
        // Every line beyond those scrolls off the top of a history full of
        // blank ones.
        if (!g.on_alt) g.dropped += lines - fed;
    }

    // When the output waiting is next to be drawn: once it has paused for
    // `quiet`, or has waited `longest` since the last round began. With it,
    // the cost of what waits; a round due by `now` begins.
    std::pair<std::chrono::steady_clock::time_point, std::size_t> next_round(
        std::chrono::steady_clock::time_point now, std::chrono::steady_clock::duration quiet,
        std::chrono::steady_clock::duration longest) {
        std::lock_guard lock(waiting_mutex);
        auto due = std::min(fed_at + quiet, waiting_since + longest);
        if (due <= now) waiting_since = now;
        return {due, waiting_bytes};
    }
    void draw_all() {
        while (draw_waiting()) {
        }
    }
};

namespace {

// The one thread that draws every session's output, behind it: a session's
// output is drawn in rounds, once it has paused for `draw_delay` or waited
// `draw_max_delay`, so that a flood is drawn a few times a second, not as it
// comes; a round draws what waited at its start, a step at a time in turn
// with the other sessions. The thread runs at the lowest priority, so
// drawing takes only time the output path leaves. Output that piles up
// meanwhile past the bound is dropped, oldest lines first (see above); a
// page or a resize draws what still waits itself.
class Renderer {
public:
    // Never destroyed: its thread waits until the process ends.
    static Renderer& instance() {
        static auto* r = new Renderer;
        return *r;
    }
    void queue(std::weak_ptr<Screen::State> s) {
        {
            std::lock_guard lock(mutex_);
            work_.push_back({std::move(s), Clock::now() + draw_delay});
        }
        ready_.notify_one();
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr auto draw_delay = std::chrono::milliseconds(20);
    static constexpr auto draw_max_delay = std::chrono::milliseconds(1000);
    static constexpr std::size_t draw_step_bytes = 256 * 1024;
    static constexpr int renderer_nice = 19;

    struct Work {
        std::weak_ptr<Screen::State> state;
        Clock::time_point due;
        std::size_t round_left = 0;  // bytes still to draw in this round; 0 between rounds
    };

    Renderer() : thread_([this] { run(); }) { thread_.detach(); }
    void run() {
        ::pthread_setname_np(::pthread_self(), "veskd-draw");
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), renderer_nice);
        while (true) {
            Work next;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !work_.empty(); });
                if (Clock::now() < work_.front().due) {
                    ready_.wait_until(lock, work_.front().due);
                    continue;
                }
                next = std::move(work_.front());
                work_.pop_front();
            }
            if (auto again = draw(next)) {
                std::lock_guard lock(mutex_);
                work_.push_back(std::move(*again));
            }
        }
    }
    // One step of `w`'s drawing; what is left of it, if anything.
    std::optional<Work> draw(Work w) {
        auto s = w.state.lock();
        if (!s) return std::nullopt;
        auto now = Clock::now();
        if (w.round_left == 0) {
            auto [due, bytes] = s->next_round(now, draw_delay, draw_max_delay);
            if (now < due) return Work{std::move(w.state), due, 0};
            w.round_left = std::max<std::size_t>(bytes, 1);
        }
        bool more;
        {
            std::lock_guard draw(s->draw_mutex);
            more = s->draw_waiting(std::min(draw_step_bytes, w.round_left));
        }
        if (!more) return std::nullopt;
        w.round_left -= std::min(draw_step_bytes, w.round_left);
        w.due = now;
        return w;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Work> work_;
    std::thread thread_;
};

}  // namespace

Screen::Screen(std::uint16_t cols, std::uint16_t rows) : cols_(cols ? cols : 80), rows_(rows ? rows : 24) {}

void Screen::start_drawing() { Renderer::instance(); }

Screen::~Screen() = default;

std::shared_ptr<Screen::State> Screen::state() const {
    std::lock_guard lock(mutex_);
    if (!state_) state_ = std::make_shared<State>(rows_, cols_, generation_);
    return state_;
}

void Screen::feed(std::string_view bytes) {
    if (!bytes.empty()) feed_shared(std::make_shared<const std::string>(bytes), 0);
}

void Screen::feed_shared(std::shared_ptr<const std::string> bytes, std::size_t from) {
    if (from >= bytes->size()) return;
    auto s = state();
    if (s->add({std::move(bytes), from})) Renderer::instance().queue(s);
}

void Screen::resize(std::uint16_t cols, std::uint16_t rows) {
    if (!cols || !rows) return;
    std::shared_ptr<State> s;
    {
        std::lock_guard lock(mutex_);
        if (!state_) {
            // Nothing drawn yet: the drawing starts at the new size.
            if (cols == cols_ && rows == rows_) return;
            cols_ = cols;
            rows_ = rows;
            ++generation_;
            return;
        }
        s = state_;
    }
    std::lock_guard draw(s->draw_mutex);
    s->draw_all();
    auto& g = *s->grid;
    if (cols == g.cols && rows == g.rows) return;
    bool wrap_pending = g.past_margin;
    vterm_set_size(s->vt, rows, cols);
    // The page's terminal ends a wrap waiting on a resize: the cursor stays
    // in the last column (a wider terminal moves it on by itself).
    if (wrap_pending && g.past_margin) vterm_input_write(s->vt, "\x1b[D\x1b[C", 6);
    // It drops the scroll region too, leaving the cursor where it is.
    auto back = "\x1b[r\x1b[" + std::to_string(g.cursor.row + 1) + ";" + std::to_string(g.cursor.col + 1) + "H";
    vterm_input_write(s->vt, back.data(), back.size());
    ++s->generation;
}

ScreenPage Screen::page(std::uint64_t before_row, std::uint64_t max_rows) const {
    auto s = state();
    std::lock_guard draw(s->draw_mutex);
    s->draw_all();
    const auto& g = *s->grid;
    auto visible = g.visible();
    ScreenPage out;
    out.generation = s->generation;
    out.total_rows = g.dropped + g.scrolled_lines() + visible.size();
    auto end = std::min(before_row, out.total_rows);
    auto count = std::min<std::uint64_t>({max_rows, max_page_rows, end});
    out.start_row = std::min(std::max(end - count, g.dropped), end);
    for (auto row = out.start_row; row < end; ++row) {
        auto kept = row - g.dropped;
        out.lines.push_back(kept < g.scrolled_lines() ? row_line(unpack((*g.scrollback)[kept]), g.clusters, g.cols) : visible[kept - g.scrolled_lines()]);
    }
    return out;
}

}  // namespace vesk::daemon
