#pragma once
// A session's rendered terminal: its output drawn on a screen of the
// session's size (libvterm), and the lines scrolled off the top kept as
// text. History is read in pages of rows. Rows are numbered from the first
// line the session ever scrolled, so they keep their numbers while old
// lines are dropped; a resize lays the text out anew and starts a new
// generation of numbers.
//
// Not thread-safe: the session's lock guards it.

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct VTerm;

namespace vesk::daemon {

// Lines kept above the screen per session.
inline constexpr std::size_t max_scrollback_lines = 20000;
// Rows one page carries at most.
inline constexpr std::size_t max_page_rows = 5000;

struct ScreenPage {
    std::uint64_t generation = 0;
    std::uint64_t start_row = 0;
    std::uint64_t total_rows = 0;
    std::vector<std::string> lines;
};

class Screen {
public:
    Screen(std::uint16_t cols, std::uint16_t rows);
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void feed(std::string_view bytes);
    void resize(std::uint16_t cols, std::uint16_t rows);

    std::uint64_t generation() const { return generation_; }
    // At most `max_rows` rows ending before `before_row` (clamped to what
    // there is).
    ScreenPage page(std::uint64_t before_row, std::uint64_t max_rows) const;

    // Internal: a line scrolled off the top.
    void scrolled(std::string line);

private:
    std::vector<std::string> screen_lines() const;

    VTerm* vt_ = nullptr;
    std::uint16_t rows_;
    std::uint16_t cols_;
    std::uint64_t generation_ = 1;
    std::uint64_t dropped_ = 0;  // rows dropped off the front of the scrollback
    std::deque<std::string> scrollback_;
};

}  // namespace vesk::daemon
