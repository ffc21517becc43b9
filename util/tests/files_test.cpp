#include <gtest/gtest.h>

#include "util/files.hpp"

namespace vesk {
namespace {

TEST(StripVerbatimPrefix, OnlyTheExactLeadingPrefixGoes) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"\\\\?\\C:\\Program Files\\vesk.exe", "C:\\Program Files\\vesk.exe"},
        {"\\\\?\\", ""},
        {"\\\\?", "\\\\?"},
        {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
        {"/usr/bin/vesk", "/usr/bin/vesk"},
        {"C:\\\\?\\x", "C:\\\\?\\x"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(strip_verbatim_prefix(in), out) << in;
}

}  // namespace
}  // namespace vesk
