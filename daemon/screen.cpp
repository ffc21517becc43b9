#include "daemon/screen.hpp"

#include <vterm.h>

#include <algorithm>

namespace vesk::daemon {
namespace {

void append_utf8(std::string& out, std::uint32_t cp) {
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

// The text of a row of cells, without the blanks at its end.
template <class CellAt>
std::string row_text(int cols, CellAt&& cell_at) {
    std::string out;
    for (int col = 0; col < cols;) {
        const VTermScreenCell cell = cell_at(col);
        if (cell.chars[0] == 0) {
            out += ' ';
        } else {
            for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) append_utf8(out, cell.chars[i]);
        }
        col += cell.width > 0 ? cell.width : 1;
    }
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

int push_line(int cols, const VTermScreenCell* cells, void* user) {
    static_cast<Screen*>(user)->scrolled(row_text(cols, [&](int col) { return cells[col]; }));
    return 1;
}

// What the terminal would answer the program (cursor reports and the like)
// goes nowhere: the session's own client answers.
void discard_output(const char*, size_t, void*) {}

const VTermScreenCallbacks callbacks = {
    .damage = nullptr,
    .moverect = nullptr,
    .movecursor = nullptr,
    .settermprop = nullptr,
    .bell = nullptr,
    .resize = nullptr,
    .sb_pushline = push_line,
    .sb_popline = nullptr,
};

}  // namespace

Screen::Screen(std::uint16_t cols, std::uint16_t rows) : rows_(rows ? rows : 24), cols_(cols ? cols : 80) {
    vt_ = vterm_new(rows_, cols_);
    vterm_set_utf8(vt_, 1);
    vterm_output_set_callback(vt_, discard_output, nullptr);
    auto* screen = vterm_obtain_screen(vt_);
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
}

Screen::~Screen() { vterm_free(vt_); }

void Screen::feed(std::string_view bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }

void Screen::resize(std::uint16_t cols, std::uint16_t rows) {
    if (!cols || !rows || (cols == cols_ && rows == rows_)) return;
    vterm_set_size(vt_, rows, cols);
    cols_ = cols;
    rows_ = rows;
    ++generation_;
}

void Screen::scrolled(std::string line) {
    scrollback_.push_back(std::move(line));
    if (scrollback_.size() > max_scrollback_lines) {
        scrollback_.pop_front();
        ++dropped_;
    }
}

std::vector<std::string> Screen::screen_lines() const {
    auto* screen = vterm_obtain_screen(vt_);
    VTermPos cursor;
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &cursor);
    std::vector<std::string> out;
    for (int row = 0; row < rows_; ++row) {
        out.push_back(row_text(cols_, [&](int col) {
            VTermScreenCell cell{};
            vterm_screen_get_cell(screen, VTermPos{row, col}, &cell);
            return cell;
        }));
    }
    // Blank rows below both the text and the cursor are not history.
    auto used = static_cast<std::size_t>(cursor.row) + 1;
    while (out.size() > used && out.back().empty()) out.pop_back();
    return out;
}

ScreenPage Screen::page(std::uint64_t before_row, std::uint64_t max_rows) const {
    auto visible = screen_lines();
    ScreenPage out;
    out.generation = generation_;
    out.total_rows = dropped_ + scrollback_.size() + visible.size();
    auto end = std::min(before_row, out.total_rows);
    auto count = std::min<std::uint64_t>({max_rows, max_page_rows, end});
    out.start_row = std::min(std::max(end - count, dropped_), end);
    for (auto row = out.start_row; row < end; ++row) {
        auto kept = row - dropped_;
        out.lines.push_back(kept < scrollback_.size() ? scrollback_[kept] : visible[kept - scrollback_.size()]);
    }
    return out;
}

}  // namespace vesk::daemon
