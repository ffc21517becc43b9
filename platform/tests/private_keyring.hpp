#pragma once
// A Secret Service of the test's own: a private D-Bus session bus and a
// gnome-keyring-daemon on it, unlocked with a password fed on its standard
// input, with HOME, the XDG folders and the bus's socket in a temporary
// folder (the bus ends by SIGKILL, which leaves its socket). The process's
// environment points at it from construction on, so construct it before
// anything talks to the session bus (each test runs in a process of its own).
// `NoSecretService` points the session bus at a socket that does not exist.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "util/testing/support.hpp"

namespace vesk::testing {

inline void point_home_at(const std::filesystem::path& root) {
    std::filesystem::create_directories(root / "run");
    std::filesystem::permissions(root / "run", std::filesystem::perms::owner_all);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
}

class PrivateKeyring {
public:
    PrivateKeyring() {
        point_home_at(dir_.path());
        bus_ = std::make_unique<Child>(
            SpawnOptions{.argv = {"/usr/bin/dbus-daemon",
                                  "--config-file=" + write_session_bus_config(dir_.path() / "bus").string(),
                                  "--nofork", "--print-address=2"}});
        bus_->wait_for_error_text([&](std::string_view text) {
            auto end = text.find('\n');
            if (end == std::string_view::npos) return false;
            address_ = std::string(text.substr(0, end));
            return true;
        });
        if (address_.empty()) {
            ADD_FAILURE() << "dbus-daemon gave no address";
            return;
        }
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        keyring_ = std::make_unique<Child>(SpawnOptions{
            .argv = {"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
            .stdin_text = "test keyring password",
        });
        auto owned = run({.argv = {"/usr/bin/gdbus", "wait", "--address", address_, "--timeout", "120",
                                   "org.freedesktop.secrets"}},
                         std::chrono::seconds(150));
        if (owned.exit_code != 0) ADD_FAILURE() << "the keyring never took its bus name: " << owned.stderr_text;
    }
    const std::string& address() const { return address_; }

private:
    TempDir dir_;
    std::string address_;
    std::unique_ptr<Child> bus_;
    std::unique_ptr<Child> keyring_;
};

class NoSecretService {
public:
    NoSecretService() {
        point_home_at(dir_.path());
        auto socket = dir_.path() / "no-bus-here";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket.string()).c_str(), 1);
    }

private:
    TempDir dir_;
};

}  // namespace vesk::testing
