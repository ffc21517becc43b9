#include "daemon/sessions/pen.hpp"

#include <cstring>

#include <fmt/format.h>

namespace vesk::daemon {
namespace {

// The parameters of a colour: `base` is 30 for the foreground, 40 for the
// background. The palette's first 16 take their short forms, which the
// page's terminal reads as the same colours.
void append_colour(std::string& params, int base, std::uint32_t colour) {
    if (!params.empty()) params += ';';
    auto value = colour & 0xffffff;
    if (colour == default_colour) {
        params += fmt::format("{}", base + 9);
    } else if ((colour & ~0xffffffu) == palette_colour && value < 8) {
        params += fmt::format("{}", base + value);
    } else if ((colour & ~0xffffffu) == palette_colour && value < 16) {
        params += fmt::format("{}", base + 60 + value - 8);
    } else if ((colour & ~0xffffffu) == palette_colour) {
        params += fmt::format("{};5;{}", base + 8, value);
    } else {
        params += fmt::format("{};2;{};{};{}", base + 8, value >> 16, (value >> 8) & 0xff, value & 0xff);
    }
}

void append_param(std::string& params, std::string_view p) {
    if (!params.empty()) params += ';';
    params += p;
}

// An attribute turned on or off: `on` and `off` are its parameters.
void append_flag(std::string& params, const Pen& from, const Pen& to, PenFlag flag, std::string_view on, std::string_view off) {
    bool was = from.flags & flag, is = to.flags & flag;
    if (was != is) append_param(params, is ? on : off);
}

}  // namespace

void append_sgr(std::string& out, const Pen& from, const Pen& to) {
    if (to.plain()) {
        out += "\x1b[m";
        return;
    }
    std::string params;
    // One parameter ends both bold and dim.
    bool bold_off = (from.flags & pen_bold) && !(to.flags & pen_bold);
    bool dim_off = (from.flags & pen_dim) && !(to.flags & pen_dim);
    if (bold_off || dim_off) {
        append_param(params, "22");
        if (to.flags & pen_bold) append_param(params, "1");
        if (to.flags & pen_dim) append_param(params, "2");
    } else {
        append_flag(params, from, to, pen_bold, "1", "22");
        append_flag(params, from, to, pen_dim, "2", "22");
    }
    append_flag(params, from, to, pen_italic, "3", "23");
    if (from.underline() != to.underline()) {
        static constexpr std::string_view styles[] = {"24", "4", "4:2", "4:3"};
        append_param(params, styles[to.underline()]);
    }
    append_flag(params, from, to, pen_blink, "5", "25");
    append_flag(params, from, to, pen_inverse, "7", "27");
    append_flag(params, from, to, pen_invisible, "8", "28");
    append_flag(params, from, to, pen_strike, "9", "29");
    if (from.fg != to.fg) append_colour(params, 30, to.fg);
    if (from.bg != to.bg) append_colour(params, 40, to.bg);
    if (params.empty()) return;
    out += "\x1b[";
    out += params;
    out += 'm';
}

void append_packed(std::string& out, std::uint16_t col, const Pen& pen) {
    char bytes[packed_pen_bytes];
    std::memcpy(bytes, &col, 2);
    std::memcpy(bytes + 2, &pen.fg, 4);
    std::memcpy(bytes + 6, &pen.bg, 4);
    std::memcpy(bytes + 10, &pen.flags, 2);
    out.append(bytes, packed_pen_bytes);
}

std::pair<std::uint16_t, Pen> unpack_pen(std::string_view bytes) {
    std::uint16_t col;
    Pen pen;
    std::memcpy(&col, bytes.data(), 2);
    std::memcpy(&pen.fg, bytes.data() + 2, 4);
    std::memcpy(&pen.bg, bytes.data() + 6, 4);
    std::memcpy(&pen.flags, bytes.data() + 10, 2);
    return {col, pen};
}

}  // namespace vesk::daemon
