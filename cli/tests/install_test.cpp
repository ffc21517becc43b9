// `vesk install` in a private home: what it writes, the service it sets up
// (a fake systemctl records its calls) and the daemon it starts directly
// where systemd is not running.

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include "cli/run/install.hpp"
#include "cli/run/install_config.hpp"
#include "cli/tests/machine.hpp"

namespace vesk::cli::testing {
namespace {

unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

std::string user_flag() { return ::geteuid() == 0 ? "" : "--user "; }

TEST(Install, WithSystemdWritesProgramsConfigAndUnitThenStartsTheService) {
    Machine machine(true);
    auto port = std::to_string(fake::free_loopback_port());
    auto run = machine.vesk({"install", "--non-interactive", "--name", "box", "--port", port, "--bind", "127.0.0.1"});
    ASSERT_EQ(run.exit_code, 0) << run.stdout_text << run.stderr_text;

    auto daemon = machine.installed("veskd");
    EXPECT_EQ(file_text(daemon), file_text(machine.programs() / "veskd"));
    EXPECT_EQ(mode_of(daemon), 0755u);
    EXPECT_EQ(file_text(machine.installed("vesk-runas")), file_text(machine.programs() / "vesk-runas"));

    auto config = file_text(machine.config_file());
    EXPECT_EQ(mode_of(machine.config_file()), 0600u);
    auto table = toml::parse(config);
    EXPECT_EQ(table["bind"].value<std::string>(), "127.0.0.1");
    EXPECT_EQ(table["port"].value<std::int64_t>(), std::stoll(port));
    EXPECT_EQ(table["display_name"].value<std::string>(), "box");
    auto token = table["token"].value<std::string>().value_or("");
    EXPECT_EQ(token.size(), 64u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(config.starts_with("bind = \"127.0.0.1\"\nport = " + port + "\ntoken = \"" + token +
                                   "\"\ndisplay_name = \"box\"\nclaude_bin = "));
    EXPECT_EQ(table.size(), 5u);

    bool root = ::geteuid() == 0;
    EXPECT_EQ(file_text(machine.active_unit_dir() / "veskd.service"),
              "[Unit]\nDescription=Vesk daemon\nAfter=network-online.target\nWants=network-online.target\n\n"
              "[Service]\nType=simple\nExecStart=\"" + daemon.string() + "\" --config \"" +
                  machine.config_file().string() + "\"\nRestart=on-failure\nRestartSec=2\n\n[Install]\nWantedBy=" +
                  (root ? "multi-user.target" : "default.target") + "\n");
    EXPECT_EQ(machine.systemctl_calls(), user_flag() + "is-system-running\n" + user_flag() + "daemon-reload\n" +
                                             user_flag() + "enable veskd.service\n" + user_flag() +
                                             "restart veskd.service\n");
    EXPECT_NE(run.stdout_text.find("Daemon started.\n"), std::string::npos);
    EXPECT_NE(run.stdout_text.find("Token:      " + token + "\n"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(machine.pid_file()));
}

TEST(Install, WithoutSystemdStartsTheDaemonDirectlyAndASecondInstallReplacesIt) {
    Machine machine(false);
    auto port = fake::free_loopback_port();
    std::vector<std::string> words = {"install", "--non-interactive", "--port", std::to_string(port), "--bind",
                                      "127.0.0.1"};
    auto first = machine.vesk(words);
    ASSERT_EQ(first.exit_code, 0) << first.stdout_text << first.stderr_text;
    int pid = machine.recorded_pid();
    EXPECT_TRUE(process_alive(pid));
    EXPECT_TRUE(fake::wait_for_port(port));
    EXPECT_NE(first.stdout_text.find("started directly, pid " + std::to_string(pid) + " recorded in " +
                                     machine.pid_file().string()),
              std::string::npos)
        << first.stdout_text;
    EXPECT_FALSE(std::filesystem::exists(machine.active_unit_dir() / "veskd.service"));

    auto second = machine.vesk(words);
    ASSERT_EQ(second.exit_code, 0) << second.stdout_text << second.stderr_text;
    int again = machine.recorded_pid();
    EXPECT_NE(again, pid);
    EXPECT_FALSE(process_alive(pid));
    EXPECT_TRUE(process_alive(again));
    EXPECT_TRUE(fake::wait_for_port(port));
}

TEST(Install, ALoneCopyInstallsTheProgramsItCarriesAndTheDaemonAnswers) {
    Machine machine(false);
    // Nothing beside `vesk`: what it installs comes from inside it.
    std::filesystem::remove(machine.programs() / "veskd");
    std::filesystem::remove(machine.programs() / "vesk-runas");
    ASSERT_EQ(std::distance(std::filesystem::directory_iterator(machine.programs()), {}), 1);
    auto port = fake::free_loopback_port();
    auto run = machine.vesk({"install", "--non-interactive", "--port", std::to_string(port), "--bind", "127.0.0.1"});
    ASSERT_EQ(run.exit_code, 0) << run.stdout_text << run.stderr_text;
    for (const char* name : {"veskd", "vesk-runas"}) {
        auto installed = machine.installed(name);
        EXPECT_TRUE(std::filesystem::is_regular_file(installed)) << name;
        EXPECT_NE(std::filesystem::status(installed).permissions() & std::filesystem::perms::owner_exec,
                  std::filesystem::perms::none);
    }
    ASSERT_TRUE(fake::wait_for_port(port));
    EXPECT_TRUE(process_alive(machine.recorded_pid()));
    // The background update check goes to loopback, where nothing answers.
    { std::ofstream(machine.config_file(), std::ios::app) << "\n[update]\nmanifest_url = \"https://127.0.0.1:1/\"\n"; }
    auto ls = machine.vesk({"ls"}, std::nullopt, {{"VESK_PORT", std::to_string(port)}, {"VESK_HOST", "127.0.0.1"}});
    EXPECT_EQ(ls.exit_code, 0) << ls.stdout_text << ls.stderr_text;
}

TEST(Install, InteractiveAnswersFromAPipeReadBackAsTyped) {
    Machine machine(true);
    auto port = fake::free_loopback_port();
    std::string answers = std::string("node \"one\"\n") + "+" + std::to_string(port) + "\n" + "127.0.0.1\n" +
                          "my-token\n" + "pa\"ss\\word\n" + "C:\\work dir\n" + "y\n" + "cluster secret\n" + "\n" +
                          " a:1, ,b:2,\n" + "\n" + "\n" + "N\n";
    auto run = machine.vesk({"install"}, answers);
    ASSERT_EQ(run.exit_code, 0) << run.stdout_text << run.stderr_text;
    auto table = toml::parse(file_text(machine.config_file()));
    EXPECT_EQ(table["display_name"].value<std::string>(), "node \"one\"");
    EXPECT_EQ(table["port"].value<std::int64_t>(), port);
    EXPECT_EQ(table["token"].value<std::string>(), "my-token");
    EXPECT_EQ(table["user_secret"].value<std::string>(), "pa\"ss\\word");
    EXPECT_EQ(table["default_working_dir"].value<std::string>(), "C:\\work dir");
    EXPECT_EQ(table["cluster"]["cluster_token"].value<std::string>(), "cluster secret");
    EXPECT_EQ(table["cluster"]["peer_port"].value<std::int64_t>(), 9179);
    auto* peers = table["cluster"]["peers"].as_array();
    ASSERT_NE(peers, nullptr);
    ASSERT_EQ(peers->size(), 2u);
    EXPECT_EQ(peers->at(0).value<std::string>(), "a:1");
    EXPECT_EQ(peers->at(1).value<std::string>(), "b:2");
    EXPECT_FALSE(table["cluster"]["advertise_addresses"]);
    // Answered "N": the unit is written, nothing is started.
    EXPECT_EQ(run.stdout_text.find("Daemon started."), std::string::npos);
    EXPECT_EQ(machine.systemctl_calls().find("restart"), std::string::npos);
}

TEST(Install, RefusalsEndBeforeAnyFileIsWritten) {
    struct Case {
        std::string answers;
        std::string message;
    } cases[] = {
        {"\n70000\n", "Error: invalid port number"},
        {"\nabc\n", "Error: invalid port number"},
        {"\n\n\n\n\n\ny\n\n", "Error: cluster token cannot be empty"},
    };
    for (const auto& c : cases) {
        Machine machine(true);
        auto run = machine.vesk({"install"}, c.answers);
        EXPECT_EQ(run.exit_code, 1) << c.answers;
        EXPECT_TRUE(run.stderr_text.starts_with(c.message)) << run.stderr_text;
        EXPECT_FALSE(std::filesystem::exists(machine.installed("veskd")));
        EXPECT_FALSE(std::filesystem::exists(machine.config_file()));
    }
}

TEST(Install, JsonPrintsOneSummaryLineAndStartsNothing) {
    Machine machine(true);
    auto run = machine.vesk({"install", "--non-interactive", "--json", "--name", "n\"1"});
    ASSERT_EQ(run.exit_code, 0) << run.stderr_text;
    auto token = toml::parse(file_text(machine.config_file()))["token"].value<std::string>().value_or("");
    EXPECT_EQ(run.stdout_text, "{\"binary\":\"" + machine.installed("veskd").string() + "\",\"bind\":\"0.0.0.0\"," +
                                   "\"config\":\"" + machine.config_file().string() +
                                   "\",\"node_name\":\"n\\\"1\",\"port\":9178,\"token\":\"" + token + "\"}\n");
    EXPECT_EQ(machine.systemctl_calls().find("restart"), std::string::npos);
}

TEST(InstallConfigText, ValuesWithNewlinesQuotesAndControlsReadBackUnchanged) {
    InstallConfig c{.bind = "0.0.0.0", .port = 1, .token = "t\nx = 1", .display_name = "a\"b\\c\x01\x7f",
                    .claude_bin = "claude"};
    auto table = toml::parse(install_config_text(c));
    EXPECT_EQ(table["token"].value<std::string>(), c.token);
    EXPECT_EQ(table["display_name"].value<std::string>(), c.display_name);
    EXPECT_FALSE(table["x"]);
}

TEST(InstallAnswers, PortAnswers) {
    EXPECT_EQ(parse_port_answer("+80"), 80);
    EXPECT_EQ(parse_port_answer("65535"), 65535);
    EXPECT_EQ(parse_port_answer("65536"), std::nullopt);
    EXPECT_EQ(parse_port_answer("-1"), std::nullopt);
    EXPECT_EQ(parse_port_answer(""), std::nullopt);
    EXPECT_NE(generate_auth_token(), generate_auth_token());
}

}  // namespace
}  // namespace vesk::cli::testing
