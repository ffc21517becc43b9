#!/usr/bin/env python3
# Writes the synthetic streams of the screen fidelity test: one or a few
# per rule of the terminal (rule-*.bin) and scripted screens in the manner
# of vttest's (vttest-*.bin). Run by hand; the streams are committed.
import os

E = "\x1b"
CSI = E + "["

def cup(r, c): return f"{CSI}{r};{c}H"

rules = {
    "combining": "cafe\u0301 and cafe\u0301s\r\nna\u0308i\u0308ve\r\nx\u0336\u0336y\r\n",
    "devanagari": "\u0928\u092e\u0938\u094d\u0924\u0947 \u0915\u094d\u0937\r\n\u0939\u093f\u0928\u094d\u0926\u0940\r\n",
    "zwj-emoji": "a\U0001F468\u200d\U0001F469\u200d\U0001F467b\r\n\U0001F3F3\ufe0f\u200d\U0001F308 flag\r\n",
    "variation-selector": "\u2764\ufe0f heart \u263a\ufe0e smile \u2603\ufe0f\r\n",
    "wide-overwrite-left": "ab\u65e5\u672cde\r\n" + "\x1b[1A\x1b[3GX\r\n",
    "wide-overwrite-right": "ab\u65e5\u672cde\r\n" + "\x1b[1A\x1b[4GY\r\n",
    "wide-at-margin": "x" * 79 + "\u65e5" + "tail\r\n",
    "erase-at-wrap": "y" * 80 + CSI + "K" + "\r\n" + "z" * 80 + CSI + "1K" + "\r\n",
    "erase-line-modes": "abcdefghij" + CSI + "5G" + CSI + "0K\r\n" + "abcdefghij" + CSI + "5G" + CSI + "1K\r\n" + "abcdefghij" + CSI + "5G" + CSI + "2Kq\r\n",
    "alt-47": "main text\r\n" + CSI + "?47h" + CSI + "H" + "alt text" + CSI + "?47l" + "\r\nafter\r\n",
    "alt-1047": "main text\r\n" + CSI + "?1047h" + "alt text" + CSI + "?1047l" + "\r\nafter\r\n",
    "alt-1049": "main text\r\n" + CSI + "?1049h" + CSI + "H" + "alt text" + CSI + "?1049l" + "back\r\n",
    "decsc-charset": E + "(0" + "lqk" + E + "7" + E + "(B" + "abc" + E + "8" + "lqk\r\n",
    "decsc-charset-g1": E + ")0" + "\x0e" + "xx" + E + "7" + "\x0f" + "yy" + E + "8" + "xx\x0f\r\n",
    "insert-delete-chars": "0123456789" + CSI + "4G" + CSI + "2@" + "\r\n" + "0123456789" + CSI + "4G" + CSI + "2P" + "\r\n",
    "scroll-region": "".join(f"line {i}\r\n" for i in range(30)) + CSI + "5;10r" + cup(10, 1) + "\n\n\nnew" + CSI + "r",
    "tabs": "a\tb\tc\r\n" + CSI + "3g" + E + "H" + "x\ty\r\n",
    "autowrap-off": CSI + "?7l" + "w" * 90 + CSI + "?7h" + "\r\n",
    "sgr": CSI + "1;31mred bold" + CSI + "0m plain " + CSI + "4;38;5;200munder" + CSI + "m\r\n",
    # A line feed ends a wrap waiting: the next character goes in the last column.
    "line-feed-at-wrap": cup(23, 1) + "x" * 160 + "\n" + "h",
    "long-lines": "".join(("%d:" % i) + "abcdefghij" * 15 + "\r\n" for i in range(40)),
    # Only rows a line feed scrolls off go to the scrollback: a scroll up
    # and a line delete at the top drop theirs, in a region at the top too.
    "scroll-up-delete-lines": "".join(f"row {i}\r\n" for i in range(30)) + CSI + "S" + CSI + "3S" + cup(1, 1) + CSI + "M"
        + CSI + "2M" + "top" + cup(24, 1) + "\n\nfed" + CSI + "1;10r" + CSI + "2S" + cup(10, 1) + "\nin region" + CSI + "r",
}

def alignment():
    return E + "#8" + cup(12, 30) + "  centre  "

def box():
    out = CSI + "2J"
    out += cup(1, 1) + "*" * 80
    for r in range(2, 24): out += cup(r, 1) + "*" + cup(r, 80) + "*"
    out += cup(24, 1) + "*" * 79 + CSI + "4h" + "*" + CSI + "4l"
    out += cup(12, 20) + "The box should be complete"
    return out

def cursor_moves():
    out = CSI + "2J" + cup(1, 1)
    for i in range(1, 11):
        out += cup(i, i) + "\\" + CSI + f"{i}A" + CSI + f"{i}B" + CSI + "C" + CSI + "D" + "+"
    out += cup(15, 1) + E + "D" * 3 + E + "M" + "index" + E + "E" + "next line"
    return out

def origin_mode():
    out = CSI + "2J" + CSI + "5;15r" + CSI + "?6h" + cup(1, 1) + "top of region"
    out += cup(11, 1) + "bottom of region" + CSI + "?6l" + CSI + "r" + cup(20, 1) + "outside"
    return out

def double_lines():
    return CSI + "2J" + cup(3, 1) + E + "#3" + "double top" + cup(4, 1) + E + "#4" + "double bottom" + cup(6, 1) + E + "#6" + "wide line"

def erase_display():
    out = E + "#8" + cup(5, 10) + CSI + "1J" + cup(20, 50) + CSI + "0J" + cup(12, 30) + CSI + "2K"
    return out

def charsets():
    out = CSI + "2J" + cup(1, 1)
    out += E + "(0" + "`afgjklmnopqrstuvwxyz{|}~" + E + "(B" + "\r\n"
    out += E + ")0" + "\x0e" + "jklmn" + "\x0f" + " ascii\r\n"
    out += E + "(A" + "#abc" + E + "(B" + "\r\n"
    return out

def save_restore():
    out = CSI + "2J" + cup(5, 5) + E + "7" + cup(10, 20) + "away" + E + "8" + "here"
    out += cup(12, 1) + CSI + "s" + cup(13, 40) + "x" + CSI + "u" + "restored"
    return out

vttest = {
    "alignment": alignment(),
    "box": box(),
    "cursor-moves": cursor_moves(),
    "origin-mode": origin_mode(),
    "double-lines": double_lines(),
    "erase-display": erase_display(),
    "charsets": charsets(),
    "save-restore": save_restore(),
}

# A resize point: the players split the stream here and resize both
# terminals to COLS x ROWS before the rest (an APC string, which a terminal
# ignores, so a stream stays a valid terminal stream).
def resize(cols, rows): return f"{E}_resize={cols}x{rows}{E}\\"

def numbered(first, count, width):
    return "".join((f"{i}:" + "abcdefghij" * 20)[:width] + "\r\n" for i in range(first, first + count))

resizes = {
    # Lines longer than the narrower width, in the scrollback and on screen.
    "narrow-scrollback": numbered(0, 40, 75) + resize(40, 24) + "after\r\n",
    # Wrapped at 80 columns, rejoined at 160.
    "widen-rejoin": numbered(0, 30, 150) + resize(160, 24) + "after\r\n",
    # Narrower, then wider than at first: what was wrapped joins again.
    "narrow-then-widen": numbered(0, 30, 70) + resize(30, 24) + numbered(30, 3, 50) + resize(100, 24) + "after",
    # Only the screen, no scrollback, the cursor below the text.
    "narrow-screen": numbered(0, 5, 80) + "\r\n\r\n" + resize(33, 24) + "x",
    # The cursor on a wrapped line, which the terminal leaves as it is.
    "cursor-on-wrapped-line": numbered(0, 3, 60) + "y" * 130 + resize(50, 24) + "z" + resize(120, 24) + "w",
    # Wide characters at the new margins.
    "wide-chars": "".join("\u65e5\u672c\u8a9e" * 9 + "x\r\n" for _ in range(6)) + resize(31, 24) + "mid\r\n" + resize(77, 24) + "end",
    # Fewer rows push lines into history; more rows bring them back when
    # the cursor is at the bottom, else add blank rows.
    "rows": numbered(0, 30, 20) + resize(80, 10) + "ten\r\n" + resize(80, 30) + "thirty" + resize(60, 24) + "\x1b[5Htop" + resize(60, 40),
    # Written spaces count as text, erased cells do not.
    "spaces": "a" + " " * 60 + "\r\n" + "b" * 30 + "\x1b[K" + "\r\n" + resize(40, 24) + "end",
    # A line feed onto a row that went on from the one above ends that line.
    "line-feed-onto-wrapped-row": "a" * 241 + cup(3, 48) + "\r\n" + resize(81, 5),
    # The cursor's line, cut at the narrower width, then a wide character
    # that does not fit in its last column.
    "wide-after-cut": "a" * 120 + resize(20, 24) + "\u65e5" + "b" * 30,
    # Far narrower with text below the cursor's line: the screen moves down.
    "text-below-cursor": cup(6, 61) + "a" * 140 + "\n" + "b" * 100 + cup(7, 35) + resize(7, 24),
    # A wrap waiting at the last column ends with a resize.
    "wrap-waiting": cup(24, 1) + "c" * 80 + resize(80, 20) + "d" + resize(40, 20) + "e" * 40 + resize(50, 20) + "f",
    # A scroll region set on the taller screen reaches past the shorter
    # one's bottom.
    "region-past-bottom": CSI + "5;20r" + cup(20, 1) + "".join(f"in region {i}\r\n" for i in range(8)) + resize(80, 10) + "".join(f"after {i}\r\n" for i in range(12)) + CSI + "r",
    # Resized on the alternate screen: the main screen is laid out anew
    # behind it.
    "alt-screen": numbered(0, 30, 70) + "\x1b[?1049h\x1b[H" + "alt " * 30 + resize(50, 20) + "\x1b[Hmore" + "\x1b[?1049l" + "back",
    # Wide characters on a screen of one column, which holds only one half.
    "one-column": "ab\u65e5\u672cc\r\n" + "\u65e5" * 30 + "\r\nxyz\r\n" + resize(1, 24) + "q" + resize(2, 24) + "w" + resize(40, 24) + "end",
}

def sgr(*params): return CSI + ";".join(str(p) for p in params) + "m"

def palette_16():
    out = ""
    for base in (30, 90):
        out += "".join(sgr(base + i) + f"fg{base + i} " for i in range(8)) + sgr(39) + "default\r\n"
    for base in (40, 100):
        out += "".join(sgr(base + i) + f"bg{base + i} " for i in range(8)) + sgr(49) + "default\r\n"
    out += sgr(31, 42) + "both" + sgr(39) + " bg only" + sgr(0) + " plain\r\n"
    return out

def palette_256():
    out = ""
    for row in range(8):
        out += "".join(sgr(38, 5, row * 32 + i) + "x" for i in range(32)) + sgr(0) + " "
        out += "".join(sgr(48, 5, row * 32 + i) + " " for i in range(32)) + sgr(0) + "\r\n"
    # The palette's first 16 by either name, and the form with colons.
    out += sgr(38, 5, 1) + "p1 " + sgr(31) + "31 " + sgr(38, 5, 9) + "p9 " + sgr(91) + "91 " + CSI + "38:5:200m" + "colon" + sgr(0) + "\r\n"
    return out

def truecolour():
    out = ""
    for row in range(6):
        out += "".join(sgr(38, 2, (i * 8) & 255, (row * 40) & 255, 255 - i * 4) + "#" for i in range(40))
        out += "".join(sgr(48, 2, row * 40, i * 6, 90) + " " for i in range(30)) + sgr(0) + "\r\n"
    out += CSI + "38:2::10:20:30m" + "colons " + sgr(38, 2, 1, 2, 3) + sgr(48, 5, 17) + "mixed" + sgr(39, 49) + " reset\r\n"
    return out

def attributes():
    names = [(1, "bold"), (2, "dim"), (3, "italic"), (4, "underline"), (5, "blink"), (7, "inverse"), (8, "invisible"), (9, "strike"), (21, "double")]
    out = "".join(sgr(n) + name + sgr(0) + " " for n, name in names) + "\r\n"
    # Each turned off by its own parameter, one at a time.
    out += sgr(1, 2, 3, 4, 5, 7, 8, 9) + "all" + sgr(22) + "-bd" + sgr(23) + "-i" + sgr(24) + "-u" + sgr(25) + "-k" + sgr(27) + "-v" + sgr(28) + "-h" + sgr(29) + "-s\r\n"
    out += sgr(1) + "bold" + sgr(2) + "+dim" + sgr(22) + "neither " + sgr(2) + "dim" + sgr(1) + "+bold" + sgr(0) + "\r\n"
    out += sgr(7, 31, 44) + "inverse colours" + sgr(0) + " " + CSI + "4:3m" + "curly" + CSI + "4:0m" + " " + sgr(1, 33) + "  spaces  " + sgr(0) + "\r\n"
    # Fonts the page's terminal ignores, and a soft reset.
    out += sgr(11) + "font" + sgr(2, 12) + "dim font" + sgr(10) + "still dim" + sgr(0) + " " + sgr(1, 35) + "before" + CSI + "!p" + "after\r\n"
    # The pen saved and restored with the cursor, and on the other screen.
    out += sgr(2, 32) + "saved" + E + "7" + sgr(0) + " plain" + E + "8" + " restored" + sgr(0) + "\r\n"
    out += sgr(8, 36) + "hidden" + CSI + "?1049h" + sgr(0) + "alt" + CSI + "?1049l" + " back" + sgr(0) + "\r\n"
    return out

def wrap_and_scroll():
    # Long coloured lines wrap, and the pen stays across line ends; enough
    # lines scroll the first far into the scrollback.
    out = ""
    for i in range(60):
        out += sgr(31 + i % 7) + f"{i}:" + ("abcdefghij" * 12)[: 40 + (i * 7) % 120]
        out += sgr(1) + " bold" + ("\r\n" if i % 3 else sgr(0) + "\r\n")
    out += sgr(0) + CSI + "44m" + "\r\n\r\n" + sgr(0) + "end"
    return out

def erase_with_background():
    out = "".join(f"row {i} " + "x" * 60 + "\r\n" for i in range(20))
    out += cup(2, 10) + sgr(41) + CSI + "K"              # to the end of the line
    out += cup(3, 10) + sgr(42) + CSI + "1K"             # to its start
    out += cup(4, 1) + sgr(43) + CSI + "2K"              # the whole line
    out += cup(5, 5) + sgr(44) + CSI + "10X"             # characters
    out += cup(6, 5) + sgr(45) + CSI + "3P"              # deleted, pulling the rest left
    out += cup(7, 5) + sgr(46) + CSI + "3@"              # inserted
    out += cup(8, 1) + sgr(48, 5, 202) + CSI + "2L"      # lines inserted
    out += cup(12, 1) + sgr(48, 2, 10, 80, 30) + CSI + "1M"  # a line deleted
    out += cup(15, 30) + sgr(100) + CSI + "J"            # to the end of the screen
    out += cup(24, 1) + sgr(44) + "\n\n" + sgr(0) + "scrolled in blue"
    out += sgr(101) + CSI + "3;6r" + cup(6, 1) + "\n\n" + CSI + "r" + sgr(0)
    return out

def clear_screen():
    return "before\r\n" + sgr(44) + CSI + "2J" + CSI + "H" + sgr(33) + "on blue" + sgr(0) + cup(5, 1) + "plain"

def wide():
    return sgr(31) + "\u65e5\u672c" + sgr(32) + "\u8a9e" + sgr(0) + " plain\r\n" + sgr(44) + "\u65e5\u672c\u8a9e" + sgr(0) + "\x1b[1A\x1b[3G" + sgr(33) + "Y" + sgr(0) + "\r\n" + "x" * 79 + sgr(45) + "\u65e5" + sgr(0) + "\r\n"

def resized():
    out = "".join(sgr(31 + i % 7, 40 + (i + 3) % 8) + f"{i}:" + "colour" * 12 + sgr(0) + " tail\r\n" for i in range(30))
    out += resize(45, 24) + sgr(1, 34) + "narrow" + sgr(0) + "\r\n" + resize(120, 24) + sgr(7) + "wide" + sgr(0) + "\r\n"
    out += sgr(42) + CSI + "K" + sgr(0) + resize(60, 20) + "end"
    return out

def alternate_screens():
    # The other screens are cleared with the pen's background.
    out = "main\r\n" + sgr(44) + CSI + "?1049h" + "alt" + sgr(0) + CSI + "?1049l"
    out += sgr(45) + CSI + "?47h" + "x" + CSI + "?47l" + sgr(0) + "\r\n" + sgr(46) + CSI + "?1047h" + "y"
    return out

def erased_lines_resized():
    out = "".join(sgr(41 + i % 6) + f"line {i}" + CSI + "K" + sgr(0) + "\r\n" for i in range(30))
    return out + resize(40, 24) + "a" + resize(100, 30) + "b"

def hard_reset():
    return sgr(1, 31, 44) + "abc" + E + "c" + "def"

sgrs = {
    "palette-16": palette_16(),
    "palette-256": palette_256(),
    "truecolour": truecolour(),
    "attributes": attributes(),
    "wrap-and-scroll": wrap_and_scroll(),
    "erase-with-background": erase_with_background(),
    "clear-screen": clear_screen(),
    "wide": wide(),
    "resized": resized(),
    "alternate-screens": alternate_screens(),
    "erased-lines-resized": erased_lines_resized(),
    "hard-reset": hard_reset(),
}

if __name__ == "__main__":
    os.chdir(os.path.dirname(os.path.abspath(__file__)))
    for name, text in rules.items():
        with open(f"rule-{name}.bin", "wb") as f: f.write(text.encode())
    for name, text in resizes.items():
        with open(f"resize-{name}.bin", "wb") as f: f.write(text.encode())
    for name, text in sgrs.items():
        with open(f"sgr-{name}.bin", "wb") as f: f.write(text.encode())
    for name, text in vttest.items():
        with open(f"vttest-{name}.bin", "wb") as f: f.write(text.encode())
