#include "util/error.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

struct ReportCase {
    const char* name;
    Error error;
    const char* report;
};

TEST(ErrorReport, PrintsTheChainInItsFixedForm) {
    const ReportCase cases[] = {
        {"no causes", Error("plain failure"), "plain failure"},
        {"one cause is indented, not numbered",
         Error("No such file").wrap("reading /x"),
         "reading /x\n\nCaused by:\n    No such file"},
        {"two causes are numbered from 0 in five columns",
         Error("refused").wrap("io").wrap("failed to connect to daemon at ws://h:1/ws"),
         "failed to connect to daemon at ws://h:1/ws\n\nCaused by:\n    0: io\n    1: refused"},
        {"continuation lines of one cause stay under the text",
         Error("line one\nline two").wrap("outer"),
         "outer\n\nCaused by:\n    line one\n    line two"},
        {"continuation lines of numbered causes get seven blanks",
         Error("a\nb").wrap("mid").wrap("outer"),
         "outer\n\nCaused by:\n    0: mid\n    1: a\n       b"},
        {"the outermost message keeps its own line breaks unindented",
         Error("x").wrap("first\nsecond"),
         "first\nsecond\n\nCaused by:\n    x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.report(), c.report) << c.name;
    }
}

TEST(ErrorContext, WrapsOnlyOnFailureAndKeepsTheWholeChain) {
    int built = 0;
    auto ok = with_context(Result<int>(7), [&] { ++built; return "never"; });
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 7);
    EXPECT_EQ(built, 0);

    Result<int> bad = fail(Error("inner", {"root"}));
    auto wrapped = with_context(std::move(bad), [&] { ++built; return "outer"; });
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(built, 1);
    EXPECT_EQ(wrapped.error().message(), "outer");
    EXPECT_EQ(wrapped.error().causes(), (std::vector<std::string>{"inner", "root"}));
}

Result<int> doubled(Result<int> in) {
    VESK_TRY(int v, std::move(in));
    return v * 2;
}

TEST(ErrorContext, TryPropagatesAndRequireNamesTheAbsentValue) {
    EXPECT_EQ(doubled(21).value(), 42);
    EXPECT_EQ(doubled(fail("nope")).error().message(), "nope");

    std::optional<int> none;
    EXPECT_EQ(require(none, "no value").error().message(), "no value");
    EXPECT_EQ(require(std::optional<int>(3), "no value").value(), 3);
}

}  // namespace
}  // namespace vesk
