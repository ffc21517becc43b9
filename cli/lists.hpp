#pragma once
// Small list conversions shared by the cluster connection and the installer.
// They keep the input order and cannot fail.

#include <string>
#include <string_view>
#include <vector>

namespace vesk::cli {

// "  - " before each failed attempt's text; the caller joins them with "\n"
// after "failed to connect to any cluster node.\nTried:\n".
std::vector<std::string> format_tried_lines(const std::vector<std::string>& errors);

// Splits at every ',', trims Unicode white space from both ends of each
// piece and drops the pieces left empty: " a, ,b" gives "a", "b".
std::vector<std::string> split_comma_list(std::string_view text);

}  // namespace vesk::cli
