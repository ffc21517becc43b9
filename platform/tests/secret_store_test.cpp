// The Secret Service store against a keyring of the test's own, and with no
// Secret Service at all.
#include "platform/secret_store.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "platform/tests/private_keyring.hpp"

namespace vesk::platform {
namespace {

TEST(SecretStore, KeepsFindsReplacesAndForgetsASecretInTheKeyring) {
    vesk::testing::PrivateKeyring keyring;
    auto store = desktop_secret_store();
    EXPECT_EQ(store->lookup("sync-passphrase"), std::nullopt);
    ASSERT_TRUE(store->store("sync-passphrase", "Vesk sync passphrase", "correct horse"));
    EXPECT_EQ(store->lookup("sync-passphrase"), "correct horse");
    EXPECT_EQ(store->lookup("another-key"), std::nullopt);  // the key tells secrets apart
    ASSERT_TRUE(store->store("sync-passphrase", "Vesk sync passphrase", "battery staple ünïcode"));
    EXPECT_EQ(store->lookup("sync-passphrase"), "battery staple ünïcode");
    store->clear("sync-passphrase");
    EXPECT_EQ(store->lookup("sync-passphrase"), std::nullopt);
    store->clear("sync-passphrase");  // nothing left to forget is no failure
}

TEST(SecretStore, WithoutASecretServiceFindsNothingAndKeepsNothing) {
    vesk::testing::NoSecretService none;
    auto store = desktop_secret_store();
    EXPECT_EQ(store->lookup("sync-passphrase"), std::nullopt);
    EXPECT_FALSE(store->store("sync-passphrase", "Vesk sync passphrase", "correct horse"));
    store->clear("sync-passphrase");
    EXPECT_EQ(store->lookup("sync-passphrase"), std::nullopt);
}

// A bus that takes the connection and never answers (a listening socket
// nobody accepts on): every call ends at its deadline.
TEST(SecretStore, ABusThatNeverAnswersEndsEachCallAtItsDeadline) {
    vesk::testing::TempDir dir;
    vesk::testing::point_home_at(dir.path());
    auto path = (dir.path() / "silent-bus").string();
    int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof(address.sun_path));
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 8), 0);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);
    auto store = desktop_secret_store(std::chrono::milliseconds(300));
    EXPECT_EQ(store->lookup("sync-passphrase"), std::nullopt);
    EXPECT_FALSE(store->store("sync-passphrase", "Vesk sync passphrase", "correct horse"));
    store->clear("sync-passphrase");
    ::close(listener);
}

}  // namespace
}  // namespace vesk::platform
