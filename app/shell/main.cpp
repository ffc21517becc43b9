// vesk-app: the desktop window, or with --dev-host PORT the same core behind
// the development bridge on 127.0.0.1 (needs no display).
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/devhost/dev_host.hpp"
#include "app/shell/window.hpp"
#include "platform/dirs.hpp"
#include "util/env.hpp"
#include "util/log.hpp"

namespace {

constexpr std::string_view dev_host_flag = "--dev-host";

void start_logging() {
    std::filesystem::path dir;
    if (auto data = vesk::platform::data_dir()) {
        dir = *data / "vesk-logs";
    } else {
        dir = std::filesystem::temp_directory_path() / "vesk-logs";
    }
    auto status = vesk::log::init_file(dir / "vesk-app.log", spdlog::level::info);
    if (!status) {
        std::fprintf(stderr, "vesk-app: initialising the log file writer failed: %s\n", status.error().report().c_str());
        std::exit(1);
    }
    vesk::log::get("vesk::app")->info("logging initialized - log dir: {}", dir.string());
}

}  // namespace

int main(int argc, char** argv) {
    vesk::migrate_env_prefix();
    if (argc >= 2 && argv[1] == dev_host_flag) {
        std::uint16_t port = 0;
        std::string_view text = argc >= 3 ? argv[2] : "";
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
        if (argc != 3 || ec != std::errc() || end != text.data() + text.size()) {
            std::fprintf(stderr, "usage: vesk-app --dev-host PORT   (0 picks a free port)\n");
            return 2;
        }
        start_logging();
        return vesk::app::run_dev_host(port, {});
    }
    start_logging();
    return vesk::app::run_window_app(argc, argv, {});
}
