// The local daemon from the app, on a private machine (its own XDG folders,
// a fake systemctl that says systemd is not running): installed through a
// real `vesk install`, its status, stop, start, restart and removal, its
// config.toml read and edited (the daemon uses the edit after a restart),
// the app's own log, and the app's update from a manifest on a local HTTPS
// server with a CA made at test time.
//
// The commands read the per-user folders from the environment, so each test
// sets it once, before any thread of its own starts.
#include <cstdlib>
#include <fstream>
#include <map>
#include <thread>

#include <sched.h>
#include <sys/mount.h>

#include <gtest/gtest.h>

#include "app/core/commands/local_daemon.hpp"
#include "app/core/tests/harness.hpp"
#include "cli/tests/machine.hpp"
#include "cli/tests/update_manifest.hpp"
#include "daemon/testing/ws_client.hpp"
#include "daemon/tests/client.hpp"
#include "platform/service.hpp"
#include "update/remote_update.hpp"
#include "util/testing/fake_daemon.hpp"
#include "util/testing/http_server.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::app {
namespace {

using cli::testing::file_text;
using cli::testing::Machine;
using cli::testing::process_alive;
using testing::Harness;
namespace fake = vesk::testing;
namespace fs = std::filesystem;

std::string error_of(const CommandAnswer& answer) { return answer ? std::string("(no error: ") + *answer + ")" : answer.error(); }

bool json_has(const std::string& json, const std::string& part) { return json.find(part) != std::string::npos; }

// The node name a daemon reports to a client.
std::string node_name_of(std::uint16_t port, const std::string& token) {
    daemon::testing::Client c(port);
    c.send(wire::req::cli_auth(token));
    auto result = c.expect<wire::msg::AuthResult>(wire::ServerKind::AuthResult);
    return result.node_name.value_or("");
}

TEST(LocalDaemon, InstalledFromTheAppThenStoppedStartedRestartedAndRemoved) {
    Machine machine(false);
    machine.enter();
    auto port = fake::free_loopback_port();
    Harness app;
    auto installed = app.ok("install_daemon", R"({"name":"box","port":)" + std::to_string(port) + R"(,"bind":"127.0.0.1"})");
    EXPECT_TRUE(installed.starts_with(R"({"node_name":"box","bind":"127.0.0.1","port":)" + std::to_string(port)))
        << installed;
    ASSERT_TRUE(fake::wait_for_port(port));
    // The profile of the new daemon, reached over loopback.
    EXPECT_TRUE(json_has(file_text(app.profiles_file()), "127.0.0.1:" + std::to_string(port)));

    auto status = app.ok("daemon_status");
    EXPECT_TRUE(json_has(status, R"("installed":true)")) << status;
    EXPECT_TRUE(json_has(status, R"("running":true)")) << status;
    EXPECT_TRUE(json_has(status, R"("service_installed":false)")) << status;
    EXPECT_TRUE(json_has(status, R"("version":"1.14.2")")) << status;

    int pid = machine.recorded_pid();
    EXPECT_EQ(app.ok("stop_daemon"), "null");
    EXPECT_FALSE(process_alive(pid));
    EXPECT_TRUE(json_has(app.ok("daemon_status"), R"("running":false)"));
    EXPECT_EQ(app.ok("stop_daemon"), "null");  // nothing running is no error

    EXPECT_EQ(app.ok("start_daemon"), "null");
    ASSERT_TRUE(fake::wait_for_port(port));
    int started = machine.recorded_pid();
    EXPECT_TRUE(process_alive(started));
    EXPECT_EQ(app.ok("start_daemon"), "null");  // already running: the same daemon
    EXPECT_EQ(machine.recorded_pid(), started);

    EXPECT_EQ(app.ok("restart_daemon"), "null");
    EXPECT_NE(machine.recorded_pid(), started);
    EXPECT_FALSE(process_alive(started));
    ASSERT_TRUE(fake::wait_for_port(port));

    int last = machine.recorded_pid();
    EXPECT_EQ(app.ok("uninstall_daemon"), "null");
    EXPECT_FALSE(process_alive(last));
    EXPECT_FALSE(fs::exists(machine.installed("veskd")));
    EXPECT_TRUE(fs::exists(machine.config_file()));  // the configuration stays
    EXPECT_TRUE(json_has(app.ok("daemon_status"), R"("installed":false,)"));
    EXPECT_EQ(error_of(app.call("start_daemon")), "daemon binary not found - run Install first");
    EXPECT_EQ(error_of(app.call("uninstall_daemon")), "daemon binary not found");
}

// The token a JSON answer carries.
std::string token_in(const std::string& json) {
    auto at = json.find(R"("token":")") + 9;
    return json.substr(at, json.find('"', at) - at);
}

// A daemon the app did not start (so no service stops it) still holds the
// port: it is stopped before the install, and the daemon that then answers
// there is the new one, with the new token. A daemon on another port stays.
TEST(LocalDaemon, InstallingStopsADaemonStillOnThePortAndTheNewOneAnswers) {
    Machine machine(false);
    machine.enter();
    daemon::testing::Veskd old("old-token");
    daemon::testing::Veskd other("other-token");
    const int old_pid = old.pid();
    Harness app;
    // Bound to loopback: one on every address would announce itself over
    // mDNS on the machine's networks.
    auto installed = app.ok("install_daemon",
                            R"({"name":"box","bind":"127.0.0.1","port":)" + std::to_string(old.port()) + "}");
    EXPECT_FALSE(process_alive(old_pid));
    EXPECT_TRUE(process_alive(other.pid()));
    EXPECT_EQ(node_name_of(old.port(), token_in(installed)), "box");
    EXPECT_EQ(platform::daemon_listening_on(old.port()), machine.recorded_pid());
    EXPECT_EQ(platform::daemon_listening_on(other.port()), other.pid());
}

TEST(LocalDaemon, TheConfigIsEditedAndTheDaemonUsesTheEditAfterItsRestart) {
    Machine machine(false);
    machine.enter();
    Harness app;
    EXPECT_EQ(error_of(app.call("get_local_daemon_config")),
              "daemon config not found - is veskd installed and configured?");
    auto port = fake::free_loopback_port();
    app.ok("install_daemon", R"({"name":"before","port":)" + std::to_string(port) + R"(,"bind":"127.0.0.1"})");
    ASSERT_TRUE(fake::wait_for_port(port));
    auto config = app.ok("get_local_daemon_config");
    EXPECT_TRUE(config.starts_with(R"({"host":"127.0.0.1","port":)" + std::to_string(port) + R"(,"token":")")) << config;
    auto token = token_in(config);
    EXPECT_EQ(node_name_of(port, token), "before");

    // A table the app does not know survives the rewrite.
    { std::ofstream(machine.config_file(), std::ios::app) << "# a comment\n[cluster]\npeers = [\"10.0.0.9:9179\"]\n"; }
    auto edited = app.ok("update_local_daemon_config",
                         R"({"displayName":"after","persistentSessions":true,"userSecret":null,"defaultPtyShell":""})");
    EXPECT_TRUE(json_has(edited, R"("display_name":"after")")) << edited;
    EXPECT_TRUE(json_has(edited, R"("persistent_sessions":true)")) << edited;
    auto text = file_text(machine.config_file());
    EXPECT_EQ(text.find("# a comment"), std::string::npos);
    EXPECT_NE(text.find("10.0.0.9:9179"), std::string::npos) << text;
    EXPECT_LT(text.find("display_name"), text.find("[cluster]"));

    EXPECT_EQ(app.ok("restart_daemon"), "null");
    ASSERT_TRUE(fake::wait_for_port(port));
    EXPECT_EQ(node_name_of(port, token), "after");

    auto off = app.ok("update_local_daemon_config", R"({"persistentSessions":false,"displayName":""})");
    EXPECT_TRUE(json_has(off, R"("display_name":null)")) << off;
    EXPECT_TRUE(json_has(off, R"("persistent_sessions":false)")) << off;
    EXPECT_EQ(file_text(machine.config_file()).find("persistent_sessions"), std::string::npos);

    auto bad = app.call("update_local_daemon_config", R"({"port":70000})");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("invalid args `port` for command `update_local_daemon_config`")) << bad.error();
}

// Joining writes the cluster table (all else kept), asks the connected
// cluster to take this machine's peer address, then restarts the local
// daemon: here there is none to start.
TEST(LocalDaemon, JoiningTheClusterWritesTheConfigAndAnnouncesThePeer) {
    Machine machine(false);
    machine.enter();
    Harness app;
    const std::string args = R"({"localIp":"10.0.0.5","clusterToken":"ct","remotePeers":["10.0.0.9:9179","10.0.0.8:9179"]})";
    EXPECT_EQ(error_of(app.call("join_local_to_cluster", args)),
              "daemon config not found - is veskd installed and configured?");
    fs::create_directories(machine.config_file().parent_path());
    { std::ofstream(machine.config_file()) << "port = 9178\nuser_secret = \"keep-me\"\n"; }
    fake::FakeDaemon cluster({{fake::expect_frame(), fake::send_text(fake::auth_ok)}});
    app.ok("connect", testing::connect_args(cluster.address(), "t"));
    EXPECT_EQ(error_of(app.call("join_local_to_cluster", args)), "daemon binary not found - run Install first");
    // The record's keys in its order, the others after them; arrays of two
    // or more values one value a line; a file without them gets the
    // listening address the daemon would take.
    EXPECT_EQ(file_text(machine.config_file()),
              "bind = \"127.0.0.1\"\nport = 9178\nuser_secret = \"keep-me\"\n\n[cluster]\n"
              "peers = [\n    \"10.0.0.9:9179\",\n    \"10.0.0.8:9179\",\n]\npeer_port = 9179\ncluster_token = \"ct\"\n"
              "advertise_addresses = [\"10.0.0.5:9178\"]\n");
    ASSERT_TRUE(cluster.wait_for_frames(4, std::chrono::seconds(30)));
    EXPECT_EQ(cluster.frames()[3].payload,
              R"({"type":"update_cluster_config","peers":["10.0.0.9:9179","10.0.0.8:9179","10.0.0.5:9179"],"advertise_addresses":null,)"
              R"("user_secret":null,"default_pty_shell":null,"default_session_user":null,"keyboard_shortcuts":null,)"
              R"("tunnel_enabled":null})");

    // A peer port of the file's own, and a peer list that holds us already.
    {
        std::ofstream(machine.config_file()) << "zeta = 1\ndisplay_name = 'me'\nport = 9400\ntoken = 't'\n"
                                                 "[cluster]\nextra = true\ndisplay_name = 'c'\npeer_port = 9200\nnode_id = 'n1'\n";
    }
    EXPECT_EQ(error_of(app.call("join_local_to_cluster",
                                R"({"localIp":"10.0.0.5","clusterToken":"ct","remotePeers":["10.0.0.5:9200"]})")),
              "daemon binary not found - run Install first");
    EXPECT_EQ(file_text(machine.config_file()),
              "bind = \"127.0.0.1\"\nport = 9400\ntoken = \"t\"\ndisplay_name = \"me\"\nzeta = 1\n\n[cluster]\n"
              "node_id = \"n1\"\npeers = [\"10.0.0.5:9200\"]\npeer_port = 9200\ncluster_token = \"ct\"\n"
              "advertise_addresses = [\"10.0.0.5:9400\"]\ndisplay_name = \"c\"\nextra = true\n");
    ASSERT_TRUE(cluster.wait_for_frames(5, std::chrono::seconds(30)));
    EXPECT_TRUE(json_has(cluster.frames()[4].payload, R"("peers":["10.0.0.5:9200"],)")) << cluster.frames()[4].payload;

    { std::ofstream(machine.config_file()) << "port = 'x'\n"; }
    EXPECT_TRUE(error_of(app.call("join_local_to_cluster", args)).starts_with("failed to parse daemon config: "));
}

// A value of the wrong type or range in config.toml names what it found
// and what was expected, the cluster table by its record's name.
TEST(LocalConfigTexts, WrongValuesNameWhatWasFoundAndExpected) {
    Machine machine(false);
    machine.enter();
    Harness app;
    fs::create_directories(machine.config_file().parent_path());
    const std::string join = R"({"localIp":"10.0.0.5","clusterToken":"ct","remotePeers":[]})";
    const std::string bad = "failed to parse daemon config: ";
    struct Case {
        const char* command;
        const char* file;
        std::string error;
    } cases[] = {
        {"get_local_daemon_config", "token = 't'\nport = 65536\n", bad + "invalid value: integer `65536`, expected u16"},
        {"get_local_daemon_config", "token = 't'\nport = -1\n", bad + "invalid value: integer `-1`, expected u16"},
        {"get_local_daemon_config", "token = 't'\nport = '9178'\n", bad + "invalid type: string \"9178\", expected u16"},
        {"get_local_daemon_config", "token = 't'\nport = true\n", bad + "invalid type: boolean `true`, expected u16"},
        {"get_local_daemon_config", "token = 't'\npersistent_sessions = 'yes'\n",
         bad + "invalid type: string \"yes\", expected a boolean"},
        {"get_local_daemon_config", "token = 5\n", bad + "invalid type: integer `5`, expected a string"},
        {"get_local_daemon_config", "token = 't'\nbind = [1]\n", bad + "invalid type: sequence, expected a string"},
        {"get_local_daemon_config", "token = 't'\ndisplay_name = 1979-05-27T07:32:00Z\n", bad + "invalid type: map, expected a string"},
        {"join_local_to_cluster", "token = 't'\ncluster = 'x'\n",
         bad + "invalid type: string \"x\", expected struct LocalClusterSection"},
        {"join_local_to_cluster", "token = 't'\n[cluster]\npeers = '10.0.0.9:9179'\n", bad + "invalid type: string \"10.0.0.9:9179\", expected a sequence"},
        {"join_local_to_cluster", "token = 't'\n[cluster]\npeers = [5]\n", bad + "invalid type: integer `5`, expected a string"},
        {"join_local_to_cluster", "token = 't'\n[cluster]\npeer_port = 70000\n", bad + "invalid value: integer `70000`, expected u16"},
        {"join_local_to_cluster", "token = 5\n", bad + "invalid type: integer `5`, expected a string"},
        {"join_local_to_cluster", "token = 't'\nbind = [1]\n", bad + "invalid type: sequence, expected a string"},
        {"join_local_to_cluster", "token = 't'\ndisplay_name = true\n", bad + "invalid type: boolean `true`, expected a string"},
    };
    for (const auto& c : cases) {
        { std::ofstream(machine.config_file()) << c.file; }
        EXPECT_EQ(error_of(app.call(c.command, c.command == std::string("join_local_to_cluster") ? join : "{}")), c.error)
            << c.file;
    }
    { std::ofstream(machine.config_file()) << "token = 't'\nport = 65535\n"; }
    EXPECT_TRUE(json_has(app.ok("get_local_daemon_config"), R"("port":65535)"));
}

// `folder` read-only for this process alone, in a mount namespace of its own,
// while it lives; its folder is writable again after, so the test's folder can
// be removed. Not made where the process may not make a namespace, or where
// threads of earlier tests would stay outside it (several tests run in one
// process).
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const fs::path& folder) {
        auto tasks = std::distance(fs::directory_iterator("/proc/self/task"), fs::directory_iterator());
        if (tasks != 1 || ::unshare(CLONE_NEWNS) != 0) return;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return;
        if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return;
        folder_ = folder;
        made_ = ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    }
    ~ReadOnlyFolder() {
        if (!folder_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
    bool made() const { return made_; }

private:
    fs::path folder_;
    bool made_ = false;
};

// A config.toml that cannot be written is named by the system's reason; the
// test's folder goes when it ends, read-only as it was.
TEST(LocalConfigTexts, AWriteFailureNamesTheSystemsReason) {
    fs::path home;
    {
        Machine machine(false);
        home = machine.home();
        machine.enter();
        fs::create_directories(machine.config_file().parent_path());
        { std::ofstream(machine.config_file()) << "token = 't'\nport = 9178\n"; }
        ReadOnlyFolder read_only(machine.config_file().parent_path());
        if (!read_only.made()) GTEST_SKIP() << "no mount namespace of its own here";
        Harness app;
        EXPECT_EQ(error_of(app.call("update_local_daemon_config", R"({"displayName":"x"})")),
                  "failed to write config: Read-only file system");
        EXPECT_EQ(error_of(app.call("join_local_to_cluster", R"({"localIp":"10.0.0.5","clusterToken":"ct","remotePeers":[]})")),
                  "failed to write config: Read-only file system");
        EXPECT_EQ(file_text(machine.config_file()), "token = 't'\nport = 9178\n");
    }
    EXPECT_FALSE(fs::exists(home)) << home << " was left behind";
}

// The daemon installed and registered as a systemd unit (of the fake systemctl).
void install_as_unit(const Machine& machine) {
    machine.enter();
    fs::create_directories(machine.config_file().parent_path());
    { std::ofstream(machine.config_file()) << "port = 9178\n"; }
    fs::create_directories(machine.active_unit_dir());
    { std::ofstream(machine.active_unit_dir() / "veskd.service") << "[Service]\n"; }
    fs::create_directories(machine.installed("veskd").parent_path());
    fs::copy_file(machine.programs() / "veskd", machine.installed("veskd"));
}

// With the daemon registered as a systemd unit, joining switches the unit to
// start automatically before starting it again.
TEST(LocalDaemon, JoiningTheClusterSwitchesTheUnitToAutomaticStart) {
    Machine machine(true);
    install_as_unit(machine);
    Harness app;
    EXPECT_EQ(app.ok("join_local_to_cluster", R"({"localIp":"10.0.0.5","clusterToken":"ct","remotePeers":[]})"), "null");
    auto calls = machine.systemctl_calls();
    auto scope = ::geteuid() == 0 ? std::string() : std::string("--user ");
    auto stopped = calls.find(scope + "stop veskd.service");
    auto enabled = calls.find(scope + "enable veskd.service");
    auto started = calls.find(scope + "start veskd.service");
    ASSERT_NE(enabled, std::string::npos) << calls;
    EXPECT_LT(stopped, enabled) << calls;
    EXPECT_LT(enabled, started) << calls;
}

// Under systemd a started daemon comes back at the next login and a stopped
// one stays stopped: start enables the unit first, stop disables it after.
TEST(LocalDaemon, StartEnablesTheUnitAndStopDisablesIt) {
    Machine machine(true);
    install_as_unit(machine);
    Harness app;
    auto scope = ::geteuid() == 0 ? std::string() : std::string("--user ");
    EXPECT_EQ(app.ok("start_daemon"), "null");
    auto calls = machine.systemctl_calls();
    auto enabled = calls.find(scope + "enable veskd.service");
    ASSERT_NE(enabled, std::string::npos) << calls;
    EXPECT_LT(enabled, calls.find(scope + "start veskd.service")) << calls;
    EXPECT_EQ(calls.find("disable"), std::string::npos) << calls;

    EXPECT_EQ(app.ok("stop_daemon"), "null");
    calls = machine.systemctl_calls();
    auto stopped = calls.find(scope + "stop veskd.service");
    ASSERT_NE(stopped, std::string::npos) << calls;
    EXPECT_LT(stopped, calls.find(scope + "disable veskd.service")) << calls;
}

// A daemon program whose version is not UTF-8 has no version; the status
// still reaches the page.
TEST(LocalDaemon, AVersionThatIsNotUtf8IsNone) {
    Machine machine(false);
    machine.enter();
    fs::create_directories(machine.installed("veskd").parent_path());
    { std::ofstream(machine.installed("veskd")) << "#!/bin/sh\nprintf 'veskd 1.\\377\\n'\n"; }
    fs::permissions(machine.installed("veskd"), fs::perms::owner_all);
    Harness app;
    auto status = app.ok("daemon_status");
    EXPECT_TRUE(json_has(status, R"("installed":true)")) << status;
    EXPECT_TRUE(json_has(status, R"("version":null)")) << status;
}

TEST(InstallSummary, TheLastJsonLineIsReadAndItsFaultsAreNamed) {
    const std::string good = R"({"node_name":"n","bind":"0.0.0.0","port":9178,"token":"t","binary":"/b","config":"/c"})";
    auto read = parse_install_summary("Installing...\n" + std::string(R"({"node_name":"old"})") + "\n" + good + "\ntrailing text\n\n");
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_EQ(read->node_name, "n");
    EXPECT_EQ(read->port, 9178);
    EXPECT_EQ(install_result_json(*read), good);
    EXPECT_EQ(local_host_of(read->bind), "127.0.0.1");
    EXPECT_EQ(local_host_of("::"), "127.0.0.1");
    EXPECT_EQ(local_host_of("192.168.1.20"), "192.168.1.20");

    auto later_bad = parse_install_summary(good + "\n  {\"node_name\":\"x\"}\n");
    ASSERT_FALSE(later_bad.has_value());
    EXPECT_EQ(later_bad.error(), "JSON parse error: missing field `bind`");
    auto none = parse_install_summary("no summary here\n");
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), "no JSON summary in install output:\nno summary here\n");
    EXPECT_TRUE(is_access_denied("mkdir: Permission denied"));
    EXPECT_FALSE(is_access_denied("permission denied"));
}

// No per-user data folder (no HOME, no XDG_DATA_HOME): the app still runs,
// its saved tokens open for this run, and the log commands say why they
// cannot read the log (the writer's fallback in the temporary folder is not
// theirs to read).
TEST(AppStart, WithoutAPerUserDataFolderTheAppRunsAndItsLogCommandsSaySo) {
    vesk::testing::TempDir temp;
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"HOME", "XDG_DATA_HOME", "TMPDIR"}) {
        const char* value = std::getenv(name);
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    ::unsetenv("HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("TMPDIR", temp.path().c_str(), 1);
    {
        Harness app(1, "", false);
        app.ok("save_profile", R"({"profile":{"name":"home","token":"secret-1","is_default":true,"addresses":["h:1"]}})");
        EXPECT_TRUE(json_has(app.ok("get_profiles"), R"("token":"secret-1")"));
        for (const char* command : {"read_app_log", "clear_app_log", "open_log_folder"}) {
            EXPECT_EQ(error_of(app.call(command)), "could not determine data directory") << command;
        }
    }
    for (const auto& [name, value] : saved) {
        if (value) ::setenv(name.c_str(), value->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
}

TEST(AppLog, TheTailSpansTheDailyFilesNewestLastAndClearingRemovesOnlyThem) {
    Harness app;
    // Dated after the app's own file of today, so these are the newest.
    auto dir = app.dir() / "data";
    fs::create_directories(dir);
    {
        std::ofstream older(dir / "vesk-app.log.2099-01-01");
        for (int i = 0; i < 300; ++i) older << "old " << i << "\n";
        std::ofstream newer(dir / "vesk-app.log.2099-01-02");
        for (int i = 0; i < 40; ++i) newer << "new " << i << "\r\n";
        std::ofstream(dir / "notes.txt") << "not a log\n";
    }
    auto tail = app.ok("read_app_log", R"({"limit":42})");
    EXPECT_TRUE(tail.starts_with(R"(["old 298","old 299","new 0",)")) << tail.substr(0, 80);
    EXPECT_TRUE(tail.ends_with(R"("new 39"])")) << tail;
    EXPECT_EQ(app.ok("read_app_log", R"({"limit":0})"), "[]");
    { std::ofstream(dir / "vesk-app.log.2099-01-03") << "bad \xff\xfe bytes\n"; }
    auto bad = app.call("read_app_log", "{}");
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().starts_with("failed to read " + (dir / "vesk-app.log.2099-01-03").string())) << bad.error();

    EXPECT_EQ(app.ok("clear_app_log"), "null");
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    EXPECT_EQ(app.ok("read_app_log", "{}"), R"j(["(no app log files found)"])j");
    EXPECT_EQ(app.ok("open_log_folder"), "\"" + dir.string() + "\"");
    // The app goes on logging after the clear, into a file that can be read.
    (void)app.call("new_session", R"({"workingDir":"/after-clear","mode":"pty"})");
    // The writer thread takes the line from its queue in its own time.
    const std::string line = "new_session: creating session working_dir=/after-clear";
    auto after = app.ok("read_app_log", "{}");
    for (int i = 0; i < 600 && after.find(line) == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        after = app.ok("read_app_log", "{}");
    }
    EXPECT_NE(after.find("new_session: creating session working_dir=/after-clear"), std::string::npos) << after;
}

TEST(AppUpdate, TheInstallerIsStagedWithProgressAndRefusalsStageNothing) {
    fake::HttpServer server;
    ::setenv("VESK_UPDATE_CA_FILE", server.ca_file().c_str(), 1);
    std::string installer(2'500'000, 'x');
    auto manifest = [&](const std::string& sha) {
        return R"({"version":"9.9.9","build_date":"2026-12-17","artifacts":[{"kind":"app_installer","platform":"linux-x64","filename":"vesk-app-9.9.9","sha256":")" +
               sha + R"(","size":)" + std::to_string(installer.size()) + R"(,"url":"app-new"}]})";
    };
    server.serve("/app-new", {.body = installer});
    server.serve("/manifest.json", {.body = manifest(update::sha256_hex(installer))});
    Harness app;
    auto args = R"({"manifestUrl":")" + server.url("/manifest.json") + R"(","token":null})";

    auto summary = app.ok("check_remote_manifest", args);
    EXPECT_EQ(summary, R"({"version":"9.9.9","build_date":"2026-12-17","artifact_count":1})");

    auto staged = app.ok("update_app_from_url", args);
    auto path = app.downloads() / "vesk-app-9.9.9";
    EXPECT_EQ(staged, "\"" + path.string() + "\"");
    EXPECT_EQ(file_text(path), installer);
    EXPECT_FALSE(fs::exists(path.string() + ".partial"));
    ASSERT_TRUE(app.host.wait_for("vesk:remote-update-progress", R"("offset":2500000)"));
    auto reports = app.host.count("vesk:remote-update-progress");
    EXPECT_GE(reports, 2u);

    // Staged already: nothing is downloaded again.
    auto fetched = server.requests().size();
    EXPECT_EQ(app.ok("update_app_from_url", args), staged);
    EXPECT_EQ(server.requests().size(), fetched + 1);  // the manifest only

    server.serve("/manifest.json", {.body = manifest(std::string(64, 'a'))});
    auto mismatch = app.call("update_app_from_url", args);
    ASSERT_FALSE(mismatch.has_value());
    EXPECT_TRUE(mismatch.error().starts_with("download failed: sha256 mismatch for vesk-app-9.9.9")) << mismatch.error();
    EXPECT_FALSE(fs::exists(path.string() + ".partial"));
    EXPECT_EQ(file_text(path), installer);  // the earlier complete one stays

    auto plain = app.call("update_app_from_url", R"({"manifestUrl":"http://updates.example/manifest.json"})");
    ASSERT_FALSE(plain.has_value());
    EXPECT_TRUE(plain.error().starts_with("manifest fetch failed: ")) << plain.error();
    EXPECT_NE(plain.error().find("refusing to fetch update from non-https URL"), std::string::npos) << plain.error();

    EXPECT_EQ(error_of(app.call("save_remote_update_settings", R"({"settings":{}})")), "not connected to daemon");
    EXPECT_EQ(error_of(app.call("relay_daemon_restart", R"({"targetNodeId":"n"})")), "not connected to daemon");
    auto missing = app.call("daemon_update_from_url", R"({"manifestUrl":"https://x/m.json"})");
    EXPECT_EQ(error_of(missing), "command daemon_update_from_url missing required key refreshArtifacts");
}

TEST(UpdateRelays, TheDaemonsAnswersComeBackAsEvents) {
    constexpr const char* token = "relay-test-token";
    daemon::testing::Veskd veskd{token};
    Harness app;
    app.ok("connect", testing::connect_args("127.0.0.1:" + std::to_string(veskd.port()), token));

    EXPECT_EQ(app.ok("save_remote_update_settings",
                     R"({"settings":{"manifest_url":"https://127.0.0.1:1/m.json","token":"t0k3n","interval_secs":60}})"),
              "null");
    auto settings = app.host.wait_for("vesk:remote-update-settings", "https://127.0.0.1:1/m.json");
    ASSERT_TRUE(settings);
    EXPECT_TRUE(json_has(settings->payload, R"("token":"********")")) << settings->payload;
    EXPECT_FALSE(json_has(settings->payload, "t0k3n"));

    EXPECT_EQ(app.ok("relay_daemon_restart", R"({"targetNodeId":"elsewhere"})"), "null");
    auto ack = app.host.wait_for("vesk:daemon-restart-ack", "elsewhere");
    ASSERT_TRUE(ack);
    EXPECT_TRUE(json_has(ack->payload, R"("ok":false)")) << ack->payload;
    EXPECT_TRUE(app.host.wait_for("vesk:cluster-action-ack", "restart_node_daemon"));

    EXPECT_EQ(app.ok("request_client_artifact_list"), "null");
    EXPECT_TRUE(app.host.wait_for("vesk:client-artifact-list", R"("entries":[])"));
    EXPECT_EQ(app.ok("download_client_artifact_ws", R"({"kind":"cli","platform":"linux-x64"})"), "null");
    EXPECT_TRUE(app.host.wait_for("vesk:client-artifact-error", "no cli artifact for platform linux-x64"));
    EXPECT_EQ(error_of(app.call("download_client_artifact_ws", R"({"kind":"daemon","platform":"linux-x64"})")),
              "unknown client artifact kind: daemon");
    auto info = app.ok("get_active_connection_info");
    EXPECT_TRUE(json_has(info, R"("http_base":"http://127.0.0.1:)" + std::to_string(veskd.port())));
}

}  // namespace
}  // namespace vesk::app
