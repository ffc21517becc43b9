#pragma once
// Small list and text conversions shared by the subcommands. They keep the
// input order and cannot fail.

#include <string>
#include <string_view>
#include <vector>

#include "cli/connect/daemon_connection.hpp"
#include "util/unicode.hpp"

namespace vesk::cli {

// The node walk's tried lines (cli/connect), here for the subcommands too.
using connect::format_tried_lines;

// Splits at every ',', trims Unicode white space from both ends of each
// piece and drops the pieces left empty: " a, ,b" gives "a", "b".
std::vector<std::string> split_comma_list(std::string_view text);

using vesk::trim_unicode;

// The text whole when it has at most `limit` bytes; otherwise its first
// `keep` bytes, moved back to a character boundary, and "...".
std::string cut_with_ellipsis(std::string_view text, std::size_t limit, std::size_t keep);

// A name as shown on a terminal: control characters (C0, DEL and C1) are
// written as escapes ("\x1b", "\u009b"), so a file, folder, project or
// session name cannot send the terminal a sequence of its own.
std::string shown_name(std::string_view text);

// shown_name for each line of a text of several, the line endings kept: an
// error report whose messages came from a daemon.
std::string shown_lines(std::string_view text);

// A table cell: the text padded with blanks to `width` characters; a longer
// text is written whole.
std::string pad(std::string_view text, std::size_t width);

}  // namespace vesk::cli
