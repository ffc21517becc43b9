#include "cli/run/local_daemon.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "cli/tests/config_home.hpp"

namespace vesk::cli {
namespace {

// A stand-in daemon program that prints `output` for --version.
std::filesystem::path fake_daemon_program(const vesk::testing::TempDir& dir, const std::string& output) {
    auto path = dir / "veskd";
    std::ofstream(path) << "#!/bin/sh\nprintf '" << output << "'\n";
    ::chmod(path.c_str(), 0755);
    return path;
}

const std::string cli_lines = "vesk (CLI):    v1.14.2\nplatform:      linux-x64\n";

TEST(VersionCommand, AddsTheLocalDaemonLineOnlyWhenItPrintsSomething) {
    vesk::testing::TempDir dir;
    EXPECT_EQ(version_output(dir / "veskd"), cli_lines);
    EXPECT_EQ(version_output(fake_daemon_program(dir, "veskd 1.14.0\\n")), cli_lines + "veskd (local): veskd 1.14.0\n");
    EXPECT_EQ(version_output(fake_daemon_program(dir, "")), cli_lines);
    ::chmod((dir / "veskd").c_str(), 0644);  // present but cannot be run
    EXPECT_EQ(version_output(dir / "veskd"), cli_lines);
}

// The last line depends on what runs on this machine; the rest does not.
std::string without_running_line(const std::string& out) {
    auto at = out.rfind("Running:      ");
    EXPECT_NE(at, std::string::npos) << out;
    std::string last = out.substr(at);
    EXPECT_TRUE(last == "Running:      yes\n" || last == "Running:      no\n") << last;
    return out.substr(0, at);
}

TEST(DaemonCommand, StatusReportsInstallVersionAndConfig) {
    testing::ConfigHome home;
    vesk::testing::TempDir dir;
    auto config = home.file("config.toml");
    auto missing = daemon_command_output(cmd::daemon::Status{}, config, dir / "veskd");
    ASSERT_TRUE(missing);
    EXPECT_EQ(without_running_line(*missing), "Installed:    no\nConfig:       not found\n");

    home.write("config.toml", "token = \"t\"\n");
    auto daemon = fake_daemon_program(dir, "  veskd 2.0  \\n");
    auto present = daemon_command_output(cmd::daemon::Status{}, config, daemon);
    ASSERT_TRUE(present);
    EXPECT_EQ(without_running_line(*present), "Installed:    yes\nBinary:       " + daemon.string() +
                                                  "\nVersion:      veskd 2.0\nConfig:       " + config.string() + "\n");
}

// A port where nothing listens: bound for a moment, then given back.
std::uint16_t closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t size = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(fd);
    return ntohs(address.sin_port);
}

TEST(DaemonCommand, StatusIsNotRunningWhenNothingAnswersOnItsPort) {
    testing::ConfigHome home;
    vesk::testing::TempDir dir;
    home.write("config.toml", fmt::format("port = {}\n", closed_port()));
    // Whatever veskd runs on this machine, none takes connections there.
    auto out = daemon_command_output(cmd::daemon::Status{}, home.file("config.toml"), dir / "veskd");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->substr(out->rfind("Running:")), "Running:      no\n");
}

TEST(DaemonCommand, GetTokenAndGetConfigReadTheLocalConfiguration) {
    testing::ConfigHome home;
    auto config = home.file("config.toml");
    auto none = daemon_command_output(cmd::daemon::GetConfig{}, config, "veskd");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "reading " + config.string());
    EXPECT_EQ(none.error().causes(), std::vector<std::string>{"No such file or directory"});

    home.write("config.toml", "token = \"abc\"\nport = 9178");
    EXPECT_EQ(daemon_command_output(cmd::daemon::GetToken{}, config, "veskd").value(), "abc\n");
    EXPECT_EQ(daemon_command_output(cmd::daemon::GetConfig{}, config, "veskd").value(), "token = \"abc\"\nport = 9178");
    home.write("config.toml", "token = 5\n");
    EXPECT_EQ(daemon_command_output(cmd::daemon::GetToken{}, config, "veskd").error().report(),
              "no token configured in " + config.string());
    home.write("config.toml", "token = \n");
    EXPECT_EQ(daemon_command_output(cmd::daemon::GetToken{}, config, "veskd").error().message(),
              "parsing " + config.string());
}

}  // namespace
}  // namespace vesk::cli
