// The development host as a program: headless Chromium through
// playwright-core drives a command and events over its bridge and is
// refused with a wrong secret or from a foreign Origin (chromium/bridge.mjs;
// skipped when scripts/test has not installed playwright-core).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "util/files.hpp"
#include "util/testing/support.hpp"
#include "util/version.hpp"

namespace vesk::app {
namespace {

using namespace vesk::testing;
namespace fs = std::filesystem;

const fs::path chromium_dir = VESK_DEVHOST_CHROMIUM_TEST_DIR;

TEST(DevHost, ChromiumCarriesCommandsAndEventsAndIsRefusedWithoutTheSecretOrFromElsewhere) {
    if (!fs::exists(chromium_dir / "node_modules" / "playwright-core")) {
        GTEST_SKIP() << "playwright-core not installed in " << chromium_dir;
    }
    if (!fs::exists("/usr/bin/chromium")) GTEST_SKIP() << "needs /usr/bin/chromium";
    SpawnOptions options;
    options.argv = {"/usr/bin/env", "node", (chromium_dir / "bridge.mjs").string(), built_program("vesk-app").string()};
    auto out = run(options, std::chrono::seconds(180));
    EXPECT_EQ(out.exit_code, 0) << out.stdout_text << out.stderr_text;
    EXPECT_NE(out.stdout_text.find("all checks passed"), std::string::npos) << out.stdout_text;
}

// A TCP connection to 127.0.0.1:port, or -1.
int connect_loopback(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// The status code of a GET of `target` on a fresh connection; 0 when the
// connection failed or ended without an answer (or `wait` passed: a guard
// against a host that never answers).
int status_of_get(std::uint16_t port, const std::string& target, std::chrono::seconds wait) {
    int fd = connect_loopback(port);
    if (fd < 0) return 0;
    timeval tv{.tv_sec = static_cast<time_t>(wait.count()), .tv_usec = 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    std::string answer;
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char buf[256];
        while (answer.find("\r\n") == std::string::npos) {
            auto n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0) break;
            answer.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
    return std::stoi(answer.substr(9, 3));
}

// The undefined-behaviour checker's test of an object's dynamic type reads
// its vtable through a pipe it opens for the purpose: in a process with no
// descriptor left that fails, and a sound object is reported as invalid. A
// host run out of descriptors on purpose goes without that one check (every
// other stays); elsewhere the variable is ignored.
std::string without_vptr_reports(const std::filesystem::path& folder) {
    auto file = folder / "ubsan-suppressions.txt";
    std::ofstream(file) << "vptr:*\n";
    const char* given = std::getenv("UBSAN_OPTIONS");
    return (given && *given ? std::string(given) + ":" : std::string()) + "suppressions=" + file.string();
}

// The host as a program (under `wrapper`, e.g. prlimit), with the port and
// secret it printed.
struct HostProgram {
    TempDir home;
    std::optional<Child> child;
    std::uint16_t port = 0;
    std::string secret;

    explicit HostProgram(const std::vector<std::string>& wrapper) {
        SpawnOptions options;
        // The printed address goes to standard error, where the test can wait for it.
        options.argv = wrapper;
        for (const auto& a : {std::string("/bin/sh"), std::string("-c"), std::string("exec \"$0\" --dev-host 0 >&2"),
                              built_program("vesk-app").string()}) {
            options.argv.push_back(a);
        }
        options.env = {{"XDG_CONFIG_HOME", (home.path() / "config").string()},
                       {"XDG_DATA_HOME", (home.path() / "data").string()},
                       {"XDG_STATE_HOME", (home.path() / "state").string()},
                       {"DISPLAY", std::nullopt},
                       {"WAYLAND_DISPLAY", std::nullopt},
                       {"UBSAN_OPTIONS", without_vptr_reports(home.path())}};
        child.emplace(options);
        EXPECT_TRUE(child->wait_for_error_text([&](std::string_view text) {
            constexpr std::string_view lead = "dev host: http://127.0.0.1:";
            auto at = text.find(lead);
            if (at == std::string_view::npos) return false;
            auto line = text.substr(at + lead.size());
            auto end = line.find('\n');
            if (end == std::string_view::npos) return false;
            line = line.substr(0, end);
            auto slash = line.find("/?secret=");
            if (slash == std::string_view::npos) return false;
            port = static_cast<std::uint16_t>(std::stoi(std::string(line.substr(0, slash))));
            secret = std::string(line.substr(slash + 9));
            return true;
        })) << "the dev host did not start";
    }
    void stop() {
        child->terminate();
        EXPECT_EQ(child->wait(std::chrono::seconds(60)).exit_code, 0);
    }
};

// Connections that never send a request, more than the host has
// descriptors: the host lets them go and still serves the page.
TEST(DevHost, IdleConnectionsPastItsDescriptorsDoNotCloseItForGood) {
    HostProgram host({"/usr/bin/prlimit", "--nofile=128", "--"});
    ASSERT_NE(host.port, 0);
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i) {
        int fd = connect_loopback(host.port);
        if (fd >= 0) idle.push_back(fd);
    }
    EXPECT_GT(idle.size(), 128u);
    // Each try waits for its answer; one dropped while the host is out of
    // descriptors is tried again, until the idle ones have been let go.
    int status = 0;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(3);  // a hang guard
    while (status != 200 && std::chrono::steady_clock::now() < give_up) {
        status = status_of_get(host.port, "/?secret=" + host.secret, std::chrono::seconds(120));
    }
    EXPECT_EQ(status, 200);
    for (int fd : idle) ::close(fd);
    host.stop();
}

// A local process holding more silent connections than the host serves at
// once: the oldest silent ones make room, and the page gets in at its
// first try.
TEST(DevHost, AtItsCapTheOldestSilentConnectionMakesRoomForTheNewcomer) {
    HostProgram host({});
    ASSERT_NE(host.port, 0);
    std::vector<int> silent;
    for (int i = 0; i < 300; ++i) {
        int fd = connect_loopback(host.port);
        ASSERT_GE(fd, 0) << i;
        silent.push_back(fd);
    }
    EXPECT_EQ(status_of_get(host.port, "/?secret=" + host.secret, std::chrono::seconds(120)), 200);
    // The first one opened was among those let go.
    timeval tv{.tv_sec = 60, .tv_usec = 0};
    ::setsockopt(silent.front(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char byte = 0;
    EXPECT_EQ(::recv(silent.front(), &byte, 1, 0), 0);
    for (int fd : silent) ::close(fd);
    host.stop();
}

TEST(DevHost, APortThatIsNoNumberIsAUsageError) {
    for (const char* port : {"abc", "70000", "-1", ""}) {
        auto out = run({{built_program("vesk-app").string(), "--dev-host", port}});
        EXPECT_EQ(out.exit_code, 2) << port;
        EXPECT_EQ(out.stderr_text, "usage: vesk-app --dev-host PORT   (0 picks a free port)\n");
    }
}

// The folders a copy of the app would write to, all under `root`, with no
// display to open a window on.
SpawnOptions headless_app(const fs::path& root, std::vector<std::string> argv) {
    return {.argv = std::move(argv),
            .env = {{"HOME", root.string()},
                    {"XDG_CONFIG_HOME", (root / "config").string()},
                    {"XDG_DATA_HOME", (root / "data").string()},
                    {"XDG_STATE_HOME", (root / "state").string()},
                    {"XDG_CACHE_HOME", (root / "cache").string()},
                    {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                    {"TMPDIR", (root / "tmp").string()},
                    {"DISPLAY", ""},
                    {"WAYLAND_DISPLAY", ""},
                    {"DBUS_SESSION_BUS_ADDRESS", ""}}};
}

// A staged build's trial: it answers its version and ends, with no window,
// no log and no word to a running copy (nothing is made in its folders).
TEST(DevHost, VersionAnswersWithoutAWindowALogOrTheRunningCopy) {
    TempDir root;
    auto out = run(headless_app(root.path(), {built_program("vesk-app").string(), "--version"}));
    EXPECT_EQ(out.exit_code, 0) << out.stderr_text;
    EXPECT_EQ(out.stdout_text, fmt::format("vesk-app {}\n", version));
    EXPECT_EQ(out.stderr_text, "");
    EXPECT_TRUE(fs::is_empty(root.path()));
}

// Whether a process runs `program` (its own file, not a copy of it).
bool program_running(const fs::path& program) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        auto exe = fs::read_symlink(entry.path() / "exe", ec);
        if (!ec && exe == program) return true;
    }
    return false;
}

// The text of the day files of the app's log in `dir`, one after another.
std::string app_log_text(const fs::path& dir) {
    std::string text;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (entry.path().filename().string().starts_with("vesk-app.log")) text += read_whole_file(entry.path()).value_or("");
    }
    return text;
}

namespace beast = boost::beast;
namespace websocket = beast::websocket;
using boost::asio::ip::tcp;

// One command over the host's bridge, as the page sends it; the answer's text.
std::string bridge_call(std::uint16_t port, const std::string& secret, const std::string& call) {
    boost::asio::io_context io;
    websocket::stream<tcp::socket> ws(io);
    ws.next_layer().connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    ws.set_option(websocket::stream_base::decorator([port](websocket::request_type& request) {
        request.set(beast::http::field::origin, fmt::format("http://127.0.0.1:{}", port));
    }));
    ws.handshake(fmt::format("127.0.0.1:{}", port), "/bridge?secret=" + secret);
    ws.write(boost::asio::buffer(call));
    for (;;) {
        beast::flat_buffer buffer;
        ws.read(buffer);
        auto text = beast::buffers_to_string(buffer.data());
        if (text.find("\"id\":1") != std::string::npos) return text;
    }
}

// The update handed to its script: the staged copy of the real app passes
// its trial, the app's exit ends the development host with status 0, and
// the script starts the new build in its place.
TEST(DevHost, AnUpdateTriesTheStagedAppThenTheAppsExitEndsTheHost) {
    TempDir root;
    auto app = root / "bin" / "vesk-app";
    auto next = root / "downloads" / "vesk-app-next";
    for (const auto& copy : {app, next}) {
        fs::create_directories(copy.parent_path());
        fs::copy_file(built_program("vesk-app"), copy);
    }
    fs::create_directories(root / "tmp");
    // Its standard output (the bridge's address) goes where the test reads.
    auto options = headless_app(root.path(), {"/bin/sh", "-c", "exec \"$0\" --dev-host 0 >&2", app.string()});
    Child host(options);
    std::string url;
    ASSERT_TRUE(host.wait_for_error_text([&](std::string_view text) {
        auto at = text.find("dev host: http://127.0.0.1:");
        if (at == std::string_view::npos || text.find('\n', at) == std::string_view::npos) return false;
        url = std::string(text.substr(at + 27, text.find('\n', at) - at - 27));
        return true;
    }));
    auto port = static_cast<std::uint16_t>(std::stoi(url.substr(0, url.find('/'))));
    auto secret = url.substr(url.find("secret=") + 7);

    auto answer = bridge_call(port, secret,
                              R"({"id":1,"cmd":"apply_client_update","args":{"path":")" + next.string() + "\"}}");
    EXPECT_EQ(answer, R"({"id":1,"ok":null})");
    auto ended = host.wait(std::chrono::seconds(60));
    EXPECT_EQ(ended.exit_code, 0) << ended.stderr_text;
    EXPECT_TRUE(fs::exists(app.string() + ".old"));
    // The script starts the new build once it saw the host gone.
    auto log = root / "tmp" / "vesk-update.log";
    for (int i = 0; i < 600 && read_whole_file(log).value_or("").find("] done") == std::string::npos; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_NE(read_whole_file(log).value_or("").find("] launching " + app.string() + "\n"), std::string::npos)
        << read_whole_file(log).value_or("");
    // The new build starts in the test's folders (the log's second start
    // after the host's) and, with no display, ends; the folders go only
    // after it, or it writes its log into a folder nobody removes.
    auto app_log = root / "data" / "vesk" / "app";
    const std::string started = fmt::format("vesk-app {} starting\n", version);
    auto starts = [&] {
        auto text = app_log_text(app_log);
        std::size_t n = 0;
        for (auto at = text.find(started); at != std::string::npos; at = text.find(started, at + 1)) ++n;
        return n;
    };
    for (int i = 0; i < 600 && starts() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(starts(), 2u) << app_log_text(app_log);
    auto program = fs::canonical(app);
    for (int i = 0; i < 600 && program_running(program); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(program_running(program));
}

}  // namespace
}  // namespace vesk::app
