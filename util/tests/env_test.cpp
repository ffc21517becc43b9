#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "util/env.hpp"

namespace vesk {
namespace {

// Sets and clears test variables so every case starts from a clean slate.
class EnvPrefixes : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char* name : {"TORMIL_VT_FOO", "VESK_VT_FOO", "TORMIL_VT_BAR", "VESK_VT_BAR", "tormil_vt_low",
                                 "VESK_vt_low", "TORMIL_", "VESK_"}) {
            ::unsetenv(name);
        }
    }
    static void set(const char* name, const char* value) { ::setenv(name, value, 1); }
    static std::optional<std::string> get(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
};

TEST_F(EnvPrefixes, SecondPrefixIsCopiedToTheFirst) {
    set("VESK_VT_FOO", "1");
    migrate_env_prefix();
    EXPECT_EQ(get("TORMIL_VT_FOO"), "1");
    EXPECT_EQ(env_text(env_var_prefixed("VT_FOO")), "1");
}

TEST_F(EnvPrefixes, FirstPrefixWinsWhenBothAreSet) {
    set("TORMIL_VT_FOO", "a");
    set("VESK_VT_FOO", "b");
    set("TORMIL_VT_BAR", "c");
    migrate_env_prefix();
    EXPECT_EQ(get("VESK_VT_FOO"), "a");
    EXPECT_EQ(get("TORMIL_VT_FOO"), "a");
    EXPECT_EQ(get("VESK_VT_BAR"), "c");
}

TEST_F(EnvPrefixes, AnEmptyFirstValueStillWins) {
    set("TORMIL_VT_FOO", "");
    set("VESK_VT_FOO", "b");
    migrate_env_prefix();
    EXPECT_EQ(get("VESK_VT_FOO"), "");
    EXPECT_EQ(env_text(env_var_prefixed("VT_FOO")), "");
}

TEST_F(EnvPrefixes, EmptySuffixIsMigratedToo) {
    set("VESK_", "x");
    migrate_env_prefix();
    EXPECT_EQ(get("TORMIL_"), "x");
}

TEST_F(EnvPrefixes, PrefixesAreCaseSensitive) {
    set("tormil_vt_low", "1");
    migrate_env_prefix();
    EXPECT_EQ(get("VESK_vt_low"), std::nullopt);
}

TEST_F(EnvPrefixes, InvalidUtf8IsInvisibleAndOverwrittenByItsTwin) {
    set("TORMIL_VT_FOO", "\xff");
    set("VESK_VT_FOO", "ok");
    EXPECT_TRUE(std::holds_alternative<EnvNotUnicode>(env_var_prefixed("VT_FOO")));
    migrate_env_prefix();
    EXPECT_EQ(get("TORMIL_VT_FOO"), "ok");
}

TEST_F(EnvPrefixes, LookupFallsBackOnlyWhenTheFirstIsUnset) {
    EXPECT_TRUE(std::holds_alternative<std::monostate>(env_var_prefixed("VT_FOO")));
    set("VESK_VT_FOO", "b");
    EXPECT_EQ(env_text(env_var_prefixed("VT_FOO")), "b");
    set("TORMIL_VT_FOO", "\xff");
    EXPECT_TRUE(std::holds_alternative<EnvNotUnicode>(env_var_prefixed("VT_FOO")));
}

TEST(Utf8, AcceptsUtf8AndRefusesMalformedBytes) {
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_TRUE(is_valid_utf8("\xe2\x89\xa4" "4 KB"));  // ≤
    EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x98\x80"));
    EXPECT_FALSE(is_valid_utf8("\xff"));
    EXPECT_FALSE(is_valid_utf8("\xe2\x89"));          // cut short
    EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));      // surrogate
    EXPECT_FALSE(is_valid_utf8("\xf4\x90\x80\x80"));  // past U+10FFFF
}

}  // namespace
}  // namespace vesk
