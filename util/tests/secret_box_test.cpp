#include <gtest/gtest.h>

#include <sys/stat.h>

#include "util/files.hpp"
#include "util/secret_box.hpp"
#include "util/testing/support.hpp"

namespace vesk {
namespace {

TEST(SecretBox, SealedTextOpensOnlyWithItsKeyAndHidesThePlainText) {
    testing::TempDir dir;
    auto box = SecretBox::open(dir / "k" / "secrets.key", "the test key");
    ASSERT_TRUE(box) << box.error().report();
    auto sealed = box->seal("hunter2-secret");
    EXPECT_EQ(sealed.find("hunter2"), std::string::npos);
    EXPECT_EQ(box->unseal(sealed), "hunter2-secret");
    // Two seals of one text differ (fresh nonce each time).
    EXPECT_NE(box->seal("hunter2-secret"), sealed);

    struct stat st {};
    ASSERT_EQ(::stat((dir / "k" / "secrets.key").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The same key file opens it again; another key does not.
    auto again = SecretBox::open(dir / "k" / "secrets.key", "the test key");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->unseal(sealed), "hunter2-secret");
    auto other = SecretBox::open(dir / "other.key", "the test key");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->unseal(sealed), std::nullopt);
}

TEST(SecretBox, DamagedOrCutTextsDoNotOpen) {
    testing::TempDir dir;
    auto box = SecretBox::open(dir / "secrets.key", "the test key");
    ASSERT_TRUE(box);
    auto sealed = box->seal("abc");
    auto flipped = sealed;
    flipped[14] ^= 1;
    for (const std::string& bad : {flipped, sealed.substr(0, sealed.size() - 1), std::string(), std::string(27, 'x')}) {
        EXPECT_EQ(box->unseal(bad), std::nullopt);
    }
    EXPECT_EQ(box->unseal(box->seal("")), "");
}

}  // namespace
}  // namespace vesk
