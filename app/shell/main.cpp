// vesk-app: the desktop window, or with --dev-host PORT the same core behind
// the development bridge on 127.0.0.1 (needs no display). --version answers
// before anything else starts: no window, no log, no word to a running copy
// (an update's trial of a staged build runs it so).
#include <charconv>
#include <cstdio>
#include <string_view>

#include "app/devhost/dev_host.hpp"
#include "app/shell/window.hpp"
#include "util/version.hpp"

namespace {

constexpr std::string_view dev_host_flag = "--dev-host";
constexpr std::string_view version_flag = "--version";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && argv[1] == version_flag) {
        std::printf("vesk-app %s\n", vesk::version);
        return 0;
    }
    const bool dev_host = argc >= 2 && argv[1] == dev_host_flag;
    // Before any thread: GTK and libEGL read what is set for them here.
    const bool off_emulated_gl = !dev_host && vesk::app::keep_window_process_off_emulated_gl();
    // The environment made to agree and the log opened, before any thread.
    vesk::app::AppOptions options;
    if (auto prepared = vesk::app::prepare_app_process(options); !prepared) {
        std::fprintf(stderr, "vesk-app: %s\n", prepared.error().report().c_str());
        return 1;
    }
    if (dev_host) {
        std::uint16_t port = 0;
        std::string_view text = argc >= 3 ? argv[2] : "";
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (argc != 3 || ec != std::errc() || end != text.data() + text.size()) {
            std::fprintf(stderr, "usage: vesk-app --dev-host PORT   (0 picks a free port)\n");
            return 2;
        }
        return vesk::app::run_dev_host(port, options);
    }
    return vesk::app::run_window_app(argc, argv, options, off_emulated_gl);
}
