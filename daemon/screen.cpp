#include "daemon/screen.hpp"

#include <vterm.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace vesk::daemon {
namespace {

// libvterm's parser overruns its own stack on very large writes: it is
// given the output in pieces of this size.
constexpr std::size_t vterm_write_bytes = 16 * 1024;

// The cell after a wide character.
constexpr char32_t wide_tail = 0xffffffff;

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
}

// One character per cell, U' ' when blank; a row never written is empty
// (all blank), so a quiet session's screen holds almost nothing.
using Row = std::u32string;

std::string row_text(const Row& row) {
    std::string out;
    out.reserve(row.size());
    for (char32_t c : row) {
        if (c != wide_tail) append_utf8(out, c);
    }
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

}  // namespace

struct Screen::Grid {
    int rows, cols;
    std::deque<Row> main, alt;  // alt: only while a program shows its own screen
    bool on_alt = false;
    VTermPos cursor{0, 0};
    std::uint64_t dropped = 0;  // rows dropped off the front of the scrollback
    std::deque<std::string> scrollback;

    Grid(int r, int c) : rows(r), cols(c), main(r) {}

    std::deque<Row>& cells() { return on_alt ? alt : main; }
    const std::deque<Row>& cells() const { return on_alt ? alt : main; }

    // The row `row` with a cell for every column, to be written.
    Row& writable(int row) {
        auto& r = cells()[row];
        if (r.empty()) r.resize(cols, U' ');
        return r;
    }

    void scrolled(const Row& row) {
        scrollback.push_back(row_text(row));
        if (scrollback.size() > max_scrollback_lines) {
            scrollback.pop_front();
            ++dropped;
        }
    }

    void blank(VTermRect r) {
        auto& g = cells();
        for (int row = std::max(r.start_row, 0); row < std::min(r.end_row, rows); ++row) {
            if (g[row].empty()) continue;
            for (int col = std::max(r.start_col, 0); col < std::min(r.end_col, cols); ++col) g[row][col] = U' ';
        }
    }

    void move(VTermRect dest, VTermRect src) {
        auto& g = cells();
        int height = src.end_row - src.start_row, width = src.end_col - src.start_col;
        // Copy in the order that never reads a cell already overwritten.
        bool down = dest.start_row > src.start_row, right = dest.start_col > src.start_col;
        for (int i = 0; i < height; ++i) {
            int dy = down ? height - 1 - i : i;
            const Row& from = g[src.start_row + dy];
            if (from.empty() && g[dest.start_row + dy].empty()) continue;  // blank onto blank
            Row& to = writable(dest.start_row + dy);
            for (int j = 0; j < width; ++j) {
                int dx = right ? width - 1 - j : j;
                to[dest.start_col + dx] = from.empty() ? U' ' : from[src.start_col + dx];
            }
        }
    }

    // Whole rows moving up or down within a region: rows leave at one end
    // and blank ones come in at the other; rows leaving the top of the
    // main screen go to the scrollback.
    bool scroll_rows(VTermRect r, int downward) {
        if (r.start_col != 0 || r.end_col != cols) return false;
        auto& g = cells();
        int height = r.end_row - r.start_row;
        int n = std::min(std::abs(downward), height);
        for (int i = 0; i < n; ++i) {
            if (downward > 0 && r.start_row == 0 && r.end_row == rows) {
                // The common case, a line feed at the bottom: the top row
                // leaves and its buffer comes back blank at the bottom.
                if (!on_alt) scrolled(g.front());
                Row reused = std::move(g.front());
                g.pop_front();
                reused.clear();  // blank, keeping its buffer for the next line
                g.push_back(std::move(reused));
            } else if (downward > 0) {
                if (r.start_row == 0 && !on_alt) scrolled(g[0]);
                g.erase(g.begin() + r.start_row);
                g.insert(g.begin() + r.end_row - 1, Row());
            } else {
                g.erase(g.begin() + r.end_row - 1);
                g.insert(g.begin() + r.start_row, Row());
            }
        }
        return true;
    }

    void resize(int new_rows, int new_cols, VTermPos* delta) {
        // Rows above the cursor that no longer fit go to the scrollback.
        int off_top = std::max(0, cursor.row + 1 - new_rows);
        for (auto* g : {&main, &alt}) {
            if (g->empty()) continue;
            for (int i = 0; i < off_top && !g->empty(); ++i) {
                if (g == &main) scrolled(g->front());
                g->pop_front();
            }
            while (static_cast<int>(g->size()) > new_rows) g->pop_back();
            while (static_cast<int>(g->size()) < new_rows) g->push_back(Row());
            for (auto& row : *g) {
                if (!row.empty()) row.resize(new_cols, U' ');
            }
        }
        if (delta) delta->row -= off_top;
        rows = new_rows;
        cols = new_cols;
    }

    std::vector<std::string> visible() const {
        std::vector<std::string> out;
        for (const auto& row : cells()) out.push_back(row_text(row));
        // Blank rows below both the text and the cursor are not history.
        auto used = static_cast<std::size_t>(cursor.row) + 1;
        while (out.size() > used && out.back().empty()) out.pop_back();
        return out;
    }
};

namespace {

Screen::Grid& grid_of(void* user) { return *static_cast<Screen::Grid*>(user); }

int on_putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
    auto& g = grid_of(user);
    if (pos.row < 0 || pos.row >= g.rows || pos.col < 0 || pos.col >= g.cols) return 1;
    auto& row = g.writable(pos.row);
    row[pos.col] = info->chars[0] ? info->chars[0] : U' ';
    for (int i = 1; i < info->width && pos.col + i < g.cols; ++i) row[pos.col + i] = wide_tail;
    return 1;
}

int on_movecursor(VTermPos pos, VTermPos, int, void* user) {
    grid_of(user).cursor = pos;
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

int on_settermprop(VTermProp prop, VTermValue* value, void* user) {
    auto& g = grid_of(user);
    if (prop == VTERM_PROP_ALTSCREEN) {
        g.on_alt = value->boolean;
        if (g.on_alt) g.alt.assign(g.rows, Row());
        else g.alt.clear();
    }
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
    .setpenattr = nullptr,
    .settermprop = on_settermprop,
    .bell = nullptr,
    .resize = on_resize,
    .setlineinfo = nullptr,
};

}  // namespace

// One session's drawing: the terminal, the grid and the output waiting.
struct Screen::State {
    std::mutex draw_mutex;  // held while drawing; guards vt, grid, generation
    VTerm* vt = nullptr;
    std::unique_ptr<Grid> grid;
    std::uint64_t generation = 1;

    std::mutex waiting_mutex;  // guards the members below
    std::string waiting;
    bool queued = false;

    State(int rows, int cols) : grid(std::make_unique<Grid>(rows, cols)) {
        vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, 1);
        vterm_output_set_callback(vt, discard_output, nullptr);
        auto* state = vterm_obtain_state(vt);
        vterm_state_set_callbacks(state, &callbacks, grid.get());
        vterm_state_reset(state, 1);
    }
    ~State() { vterm_free(vt); }

    // Draws what waits; the draw lock is held by the caller.
    void draw_waiting() {
        std::string bytes;
        {
            std::lock_guard lock(waiting_mutex);
            bytes.swap(waiting);
            queued = false;
        }
        for (std::size_t at = 0; at < bytes.size(); at += vterm_write_bytes) {
            vterm_input_write(vt, bytes.data() + at, std::min(vterm_write_bytes, bytes.size() - at));
        }
    }

    // Keeps the newest output within the bound, cutting at a line start.
    void drop_oldest_locked() {
        auto excess = waiting.size() - max_undrawn_bytes / 2;
        auto cut = waiting.find('\n', excess);
        cut = cut == std::string::npos ? excess : cut + 1;
        grid->dropped += static_cast<std::uint64_t>(std::count(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(cut), '\n'));
        waiting.erase(0, cut);
    }
};

namespace {

// The one thread that draws every session's output.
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
            work_.push_back(std::move(s));
        }
        ready_.notify_one();
    }

private:
    Renderer() : thread_([this] { run(); }) { thread_.detach(); }
    void run() {
        while (true) {
            std::weak_ptr<Screen::State> next;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !work_.empty(); });
                next = std::move(work_.front());
                work_.pop_front();
            }
            if (auto s = next.lock()) {
                std::lock_guard draw(s->draw_mutex);
                s->draw_waiting();
            }
        }
    }
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::weak_ptr<Screen::State>> work_;
    std::thread thread_;
};

}  // namespace

Screen::Screen(std::uint16_t cols, std::uint16_t rows) : state_(std::make_shared<State>(rows ? rows : 24, cols ? cols : 80)) {}

Screen::~Screen() = default;

void Screen::feed(std::string_view bytes) {
    bool wake = false;
    {
        std::lock_guard lock(state_->waiting_mutex);
        state_->waiting.append(bytes);
        if (state_->waiting.size() > max_undrawn_bytes) {
            // Dropping rows renumbers nothing drawn: the grid is not touched
            // but for its count of dropped rows, which the draw lock guards.
            std::unique_lock draw(state_->draw_mutex, std::try_to_lock);
            if (draw) state_->drop_oldest_locked();
        }
        wake = !std::exchange(state_->queued, true);
    }
    if (wake) Renderer::instance().queue(state_);
}

void Screen::resize(std::uint16_t cols, std::uint16_t rows) {
    std::lock_guard draw(state_->draw_mutex);
    state_->draw_waiting();
    auto& g = *state_->grid;
    if (!cols || !rows || (cols == g.cols && rows == g.rows)) return;
    vterm_set_size(state_->vt, rows, cols);
    ++state_->generation;
}

ScreenPage Screen::page(std::uint64_t before_row, std::uint64_t max_rows) const {
    std::lock_guard draw(state_->draw_mutex);
    state_->draw_waiting();
    const auto& g = *state_->grid;
    auto visible = g.visible();
    ScreenPage out;
    out.generation = state_->generation;
    out.total_rows = g.dropped + g.scrollback.size() + visible.size();
    auto end = std::min(before_row, out.total_rows);
    auto count = std::min<std::uint64_t>({max_rows, max_page_rows, end});
    out.start_row = std::min(std::max(end - count, g.dropped), end);
    for (auto row = out.start_row; row < end; ++row) {
        auto kept = row - g.dropped;
        out.lines.push_back(kept < g.scrollback.size() ? g.scrollback[kept] : visible[kept - g.scrollback.size()]);
    }
    return out;
}

}  // namespace vesk::daemon
