#pragma once
// A session's rendered terminal: its output drawn on a screen of the
// session's size, and the lines scrolled off the top kept as text with
// the colours and attributes of each cell (lines carry them as SGR). The
// escape sequences are read by libvterm's parser and state layer; the cells
// are our own rows of characters (libvterm's screen layer moves the whole
// screen on every scrolled line, which held output to a few MiB/s). History is read in pages of rows. Rows are numbered from the first
// line the session ever scrolled, so they keep their numbers while old
// lines are dropped; a resize lays the text out anew and starts a new
// generation of numbers.
//
// Drawing runs behind the output, on a renderer thread of its own at the
// lowest priority, so that a session's output reaches its clients at the
// speed of the network, not of the drawing: the output path only queues a
// shared frame, and a flood is drawn about once a second rather than as it
// comes. A page or a resize first draws what is still waiting. When
// a flood outruns the renderer, the oldest waiting output (whole lines) is
// dropped: history keeps the newest lines anyway; the dropped lines keep
// their places as blank rows, so no row drawn before them moves.
//
// The terminal and its rows are made with the first output (or the first
// page asked): a session that never prints costs a few bytes here, not the
// kilobytes of a terminal.
// Safe to use from any thread.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>


namespace vesk::daemon {

// Lines kept above the screen per session.
inline constexpr std::size_t max_scrollback_lines = 20000;
// Rows one page carries at most.
inline constexpr std::size_t max_page_rows = 5000;
// Output waiting to be drawn per session; past it the oldest is dropped.
inline constexpr std::size_t max_undrawn_bytes = 4 * 1024 * 1024;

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
    // Makes the one thread that draws every screen. The daemon makes it at
    // its start: made on the first output instead, a thread the system
    // refuses then would end the output path's thread, and the daemon.
    static void start_drawing();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    void feed(std::string_view bytes);
    // The bytes of `bytes` from `from` on, kept (not copied) until drawn:
    // the session's output frames, shared with its ring.
    void feed_shared(std::shared_ptr<const std::string> bytes, std::size_t from);
    void resize(std::uint16_t cols, std::uint16_t rows);

    // At most `max_rows` rows ending before `before_row` (clamped to what
    // there is).
    ScreenPage page(std::uint64_t before_row, std::uint64_t max_rows) const;

    struct Grid;
    struct State;

private:
    // The drawing, made when first needed.
    std::shared_ptr<State> state() const;

    mutable std::mutex mutex_;  // guards the members below
    // The size and generation until the drawing exists; then its own.
    std::uint16_t cols_, rows_;
    std::uint64_t generation_ = 1;
    mutable std::shared_ptr<State> state_;
};

}  // namespace vesk::daemon
