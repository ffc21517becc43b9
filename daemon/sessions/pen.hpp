#pragma once
// The look of a cell of the rendered terminal: its colours and attributes,
// and the SGR sequences that give a line written into a terminal that look
// again.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace vesk::daemon {

// A colour: the terminal's default (0), one of the palette's 256, or RGB.
inline constexpr std::uint32_t default_colour = 0;
inline constexpr std::uint32_t palette_colour = 1u << 24;  // | the index
inline constexpr std::uint32_t rgb_colour = 2u << 24;      // | 0xRRGGBB

enum PenFlag : std::uint16_t {
    pen_bold = 1 << 0,
    pen_dim = 1 << 1,
    pen_italic = 1 << 2,
    pen_blink = 1 << 3,
    pen_inverse = 1 << 4,
    pen_invisible = 1 << 5,
    pen_strike = 1 << 6,
    // The underline's style in two bits: none, single, double, curly.
    pen_underline_shift = 7,
    pen_underline_mask = 3 << pen_underline_shift,
};

struct Pen {
    std::uint32_t fg = default_colour, bg = default_colour;
    std::uint16_t flags = 0;

    bool operator==(const Pen&) const = default;
    bool plain() const { return fg == default_colour && bg == default_colour && flags == 0; }
    // What an erase leaves in a cell: the background alone, as the page's
    // terminal (and xterm) erases.
    Pen erased() const { return Pen{default_colour, bg, 0}; }
    int underline() const { return (flags & pen_underline_mask) >> pen_underline_shift; }
    void set(PenFlag flag, bool on) {
        flags = static_cast<std::uint16_t>(on ? flags | flag : flags & ~flag);
    }
    void set_underline(int style) {
        flags = static_cast<std::uint16_t>((flags & ~pen_underline_mask) | ((style & 3) << pen_underline_shift));
    }
};

// The SGR sequence that turns `from` into `to`, naming only what changes
// ("ESC [ m" when `to` is plain).
void append_sgr(std::string& out, const Pen& from, const Pen& to);

// Pens packed into bytes, 12 a pen, for the rows of the scrollback.
inline constexpr std::size_t packed_pen_bytes = 12;
void append_packed(std::string& out, std::uint16_t col, const Pen& pen);
// The column and pen packed at the start of `bytes` (of at least
// packed_pen_bytes).
std::pair<std::uint16_t, Pen> unpack_pen(std::string_view bytes);

}  // namespace vesk::daemon
