// vesk-app under a virtual display: its one window, the embedded page from
// its own scheme, a command answered by the core, events delivered back,
// local storage across a reload, and a second start handing over to the
// first. The page's side is tests/smoke_page.js, injected by the test hook.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/shell/assets.hpp"
#include "app/shell/serving.hpp"
#include "util/testing/support.hpp"
#include "wire/json_writer.hpp"

namespace vesk::app {
namespace {

using namespace vesk::testing;
namespace fs = std::filesystem;

const fs::path test_dir = VESK_APP_SHELL_TEST_DIR;

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

bool have(const char* program) {
    return fs::exists(fs::path("/usr/bin") / program);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every file the program carries, with the type, size and digest it must be
// served with, as the page script's `window.__veskTestAssets`.
std::string asset_manifest() {
    const AssetTable& table = embedded_assets();
    std::string out = "window.__veskTestAssets = [";
    for (const AssetEntry& entry : table.entries()) {
        auto body = table.read(entry.key);
        if (!body || !*body) continue;
        if (out.back() != '[') out += ',';
        out += "{\"key\":";
        json::append_escaped(out, entry.key);
        out += ",\"type\":";
        json::append_escaped(out, content_type_for(entry.key, **body));
        out += ",\"size\":" + std::to_string((*body)->size()) + ",\"sha256\":";
        json::append_escaped(out, entry.sha256);
        out += '}';
    }
    return out + "];\n";
}

TEST(Window, OpensThePageAnswersCommandsDeliversEventsAndHandsOverASecondStart) {
    if (!have("xvfb-run") || !have("dbus-run-session")) GTEST_SKIP() << "needs xvfb-run and dbus-run-session";
    TempDir home;
    const std::string app = built_program("vesk-app").string();
    const std::string out = (home / "first.out").string();
    // The second start waits for the first copy's page to say it is ready.
    const std::string script =
        "\"$0\" >\"$1\" 2>&1 & first=$!\n"
        "while ! grep -q 'ready for second start' \"$1\"; do\n"
        "  kill -0 $first 2>/dev/null || break\n"
        "  sleep 0.1\n"
        "done\n"
        // No GPU here: the window's own process must not have loaded Mesa's software driver or LLVM.
        "echo \"emulated GL in the window's process: $(grep -cE 'swrast_dri|libLLVM' /proc/$first/maps)\"\n"
        // libcurl is opened by the first account request, not by the start.
        "echo \"libcurl in the window's process: $(grep -c 'libcurl' /proc/$first/maps)\"\n"
        "\"$0\" 'vesk://open/session/42' --flag\n"
        "echo \"second exit $?\"\n"
        "wait $first\n"
        "echo \"first exit $?\"\n"
        "cat \"$1\"\n"
        // The test browser may still be starting when the app has ended.
        "for i in $(seq 600); do [ -s \"$2\" ] && break; sleep 0.1; done\n"
        "echo \"browser opened: $(cat \"$2\")\"\n";
    // The system's handler for https: a script that notes what it was given.
    const std::string opened = (home / "opened.txt").string();
    fs::create_directories(home / "data" / "applications");
    fs::create_directories(home / "config");
    // It also notes what the app left in its environment for the programs it starts.
    write_file(home / "browser.sh", "#!/bin/sh\necho \"$1 GDK_GL=${GDK_GL-unset} EGL=${__EGL_VENDOR_LIBRARY_FILENAMES-unset}\" >> '" +
                                        opened + "'\n");
    fs::permissions(home / "browser.sh", fs::perms::owner_all);
    write_file(home / "data" / "applications" / "vesk-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + (home / "browser.sh").string() +
                   " %u\nMimeType=x-scheme-handler/https;\n");
    write_file(home / "config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=vesk-test-browser.desktop\n");
    // In a sanitizer build GTK and WebKit keep memory to the end by design;
    // where reports go (cmake/sanitized_test) stays as the test was given it.
    const char* given_asan = std::getenv("ASAN_OPTIONS");
    const std::string asan = (given_asan && *given_asan ? std::string(given_asan) + ":" : "") + "detect_leaks=0";
    SpawnOptions options;
    const std::string bus_config = "--config-file=" + write_session_bus_config(home / "bus").string();
    options.argv = {"/usr/bin/dbus-run-session", bus_config, "--", "/usr/bin/xvfb-run", "-a", "-s", "-screen 0 1600x1200x24",
                    "/bin/sh", "-c", script, app, out, opened};
    // The page script, after the list of the files it fetches back.
    write_file(home / "smoke_page.js", asset_manifest() + read_file(test_dir / "smoke_page.js"));
    options.env = {{"VESK_APP_TEST_SCRIPT", (home / "smoke_page.js").string()},
                   {"VESK_APP_TEST_HOOKS", "1"},
                   {"TORMIL_APP_TEST_SCRIPT", std::nullopt},
                   {"TORMIL_APP_TEST_HOOKS", std::nullopt},
                   {"XDG_CONFIG_HOME", (home / "config").string()},
                   {"XDG_DATA_HOME", (home / "data").string()},
                   {"XDG_STATE_HOME", (home / "state").string()},
                   {"XDG_CACHE_HOME", (home / "cache").string()},
                   {"XDG_RUNTIME_DIR", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"GDK_GL", std::nullopt},
                   {"__EGL_VENDOR_LIBRARY_FILENAMES", std::nullopt},
                   {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
                   {"LIBGL_ALWAYS_SOFTWARE", "1"},
                   {"ASAN_OPTIONS", asan}};
    auto result = run(options, std::chrono::seconds(240));
    const std::string& text = result.stdout_text;
    SCOPED_TRACE(text + result.stderr_text);
    EXPECT_EQ(result.exit_code, 0);
    for (const char* line : {
             "second exit 0",
             "first exit 0",
             "first load stored a value",
             "check origin vesk-app://app ok",
             "check local storage survives a reload ok",
             "check core command get_app_version ok",
             "check refused command ok",
             "check shell command plugin:app|version ok",
             "check unknown command ok",
             "check clipboard round trip ok",
             "check clipboard file list round trip ok",
             "check window inner size ok",
             "check one monitor of the virtual screen ok",
             "check web view fills the window ok",
             "check image read from PNG bytes ok",
             "check menu bar above the web view ok",
             "check popup menu shown ok",
             "check tray icon made ok",
             "check route served as the entry page ok",
             "check script served as javascript ok",
             "check many files at once answered with their own bytes ok",
             "check every embedded file served with its type and bytes ok",
             "check another host refused ok",
             "check events in order ok",
             "check at most four batches unsettled ok",
             "check paced events in order ok",
             "second start: vesk://open/session/42 --flag",
             "check second start reached the page ok",
             "window title=Vesk size=1200x800",
             "check link left in the page ok",
             "browser opened: https://example.invalid/vesk-smoke-link GDK_GL=unset EGL=unset",
             "emulated GL in the window's process: 0",
             "libcurl in the window's process: 0",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << "missing: " << line;
    }
    EXPECT_EQ(text.find("FAIL"), std::string::npos);
}

}  // namespace
}  // namespace vesk::app
