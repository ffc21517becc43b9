#include "util/uuid.hpp"

#include <gtest/gtest.h>

namespace vesk {
namespace {

constexpr const char* canonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, AcceptsTheFourFormsInEitherCase) {
    const char* forms[] = {
        "67e55044-10b1-426f-9247-bb680e5fe0c8",
        "67E55044-10B1-426F-9247-BB680E5FE0C8",
        "67e5504410b1426f9247bb680e5fe0c8",
        "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
        "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8",
    };
    for (const char* form : forms) {
        auto id = Uuid::parse(form);
        ASSERT_TRUE(id) << form << ": " << id.error().message();
        EXPECT_EQ(id->to_string(), canonical) << form;
    }
}

TEST(Uuid, RefusalsNameTheFirstProblem) {
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "invalid length: expected length 32 for simple format, found 0"},
        {"67e5504410b1426f9247bb680e5fe0c", "invalid length: expected length 32 for simple format, found 31"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c", "invalid group length in group 4: expected 12, found 11"},
        {"67e55044-10b1-426f-9247", "invalid group count: expected 5, found 4"},
        {"67e5504-410b1-426f-9247-bb680e5fe0c8", "invalid group length in group 0: expected 8, found 7"},
        {"67e55044-10b1-426f-9247-bb680e5fe0cg",
         "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `g` at 36"},
        {"URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8",
         "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `U` at 1"},
        {"{67e5504410b1426f9247bb680e5fe0c8}", "invalid group count: expected 5, found 1"},
        {"67e55044-10b1-426f-9247-bb680e5fé0c8",
         "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `é` at 33"},
        {"67e55044-10b1-426f-9247-bb680e5fe0c8-", "invalid group count: expected 5, found 6"},
    };
    for (const auto& c : cases) {
        auto id = Uuid::parse(c.text);
        ASSERT_FALSE(id) << c.text;
        EXPECT_EQ(id.error().message(), c.reason) << c.text;
    }
}

TEST(Uuid, RandomIdsAreVersionFourAndDistinct) {
    auto a = Uuid::random_v4(), b = Uuid::random_v4();
    EXPECT_NE(a, b);
    EXPECT_EQ(a.to_string()[14], '4');
    EXPECT_FALSE(a.is_nil());
    EXPECT_TRUE(Uuid{}.is_nil());
    EXPECT_EQ(Uuid::parse(a.to_string()).value(), a);
}

}  // namespace
}  // namespace vesk
