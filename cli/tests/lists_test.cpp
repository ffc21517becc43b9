#include <gtest/gtest.h>

#include "cli/lists.hpp"

namespace vesk::cli {
namespace {

using Texts = std::vector<std::string>;

TEST(TriedLines, EachErrorBecomesAnIndentedItem) {
    EXPECT_EQ(format_tried_lines({}), Texts{});
    EXPECT_EQ(format_tried_lines({"a:1: refused", ""}), (Texts{"  - a:1: refused", "  - "}));
}

TEST(CommaList, SplitsTrimsAndDropsEmptyPieces) {
    struct Case {
        std::string text;
        Texts want;
    };
    const std::vector<Case> cases = {
        {"a, ,b", {"a", "b"}},
        {"  10.0.0.1:9178 ", {"10.0.0.1:9178"}},
        {"", {}},
        {" , ,, ", {}},
        {"\xc2\xa0x\xe3\x80\x80,\ty\n", {"x", "y"}},  // no-break and ideographic spaces count as space
        {"caf\xc3\xa9", {"caf\xc3\xa9"}},              // a multi-byte letter at the end stays
    };
    for (const auto& c : cases) EXPECT_EQ(split_comma_list(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace vesk::cli
