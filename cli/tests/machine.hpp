#pragma once
// A private machine for install and update runs: its own home and XDG
// folders, a fake `systemctl` first on PATH that records its calls, and a
// folder of programs (a copy of `vesk` with the daemon and helper beside it).
// Every daemon started directly is killed when the value goes away.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/testing/support.hpp"

namespace vesk::cli::testing {

namespace fake = vesk::testing;

inline std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_script(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    std::filesystem::permissions(path, std::filesystem::perms(0755));
}

// A stand-in for a build of `name` that reports `version` and otherwise runs `real`.
inline std::string version_wrapper(const std::string& name, const std::string& version,
                                   const std::filesystem::path& real) {
    return "#!/bin/sh\nif [ \"$1\" = --version ]; then echo \"" + name + " " + version + "\"; exit 0; fi\nexec '" +
           real.string() + "' \"$@\"\n";
}

class Machine {
public:
    explicit Machine(bool systemd_running) {
        write_script(dir_ / "fakebin" / "systemctl",
                     "#!/bin/sh\necho \"$*\" >> '" + (dir_ / "systemctl.log").string() +
                         "'\ncase \"$*\" in *is-system-running*) echo " +
                         (systemd_running ? "running" : "offline; exit 1") + ";; esac\nexit 0\n");
        // A link, not a copy: an update renames over it and leaves the build alone.
        std::error_code ec;
        std::filesystem::create_hard_link(fake::built_program("vesk"), programs() / "vesk", ec);
        if (ec) std::filesystem::copy_file(fake::built_program("vesk"), programs() / "vesk");
        cli_linked_ = !ec;
        write_script(programs() / "veskd", version_wrapper("veskd", "1.14.2", fake::built_program("veskd")));
        std::filesystem::copy_file(fake::built_program("vesk-runas"), programs() / "vesk-runas");
    }
    ~Machine() {
        std::ifstream in(pid_file());
        int pid = 0;
        if (in >> pid && pid > 1) ::kill(pid, SIGKILL);
    }

    std::filesystem::path home() const { return dir_.path(); }
    std::filesystem::path programs() const {
        std::filesystem::create_directories(dir_ / "programs");
        return dir_ / "programs";
    }
    std::filesystem::path config_file() const { return dir_ / "config" / "vesk" / "config.toml"; }
    std::filesystem::path installed(const std::string& name) const { return dir_ / "data" / "vesk" / "bin" / name; }
    std::filesystem::path pid_file() const { return dir_ / "runtime" / "vesk" / "veskd.pid"; }
    std::filesystem::path unit_dir() const { return dir_ / "units"; }
    std::filesystem::path user_unit_dir() const { return dir_ / "config" / "systemd" / "user"; }
    std::string systemctl_calls() const { return file_text(dir_ / "systemctl.log"); }
    int recorded_pid() const {
        std::ifstream in(pid_file());
        int pid = 0;
        in >> pid;
        return pid;
    }

    fake::ChildOutput vesk(const std::vector<std::string>& words, std::optional<std::string> input = std::nullopt,
                           std::map<std::string, std::optional<std::string>> extra = {}) const {
        fake::SpawnOptions options{.argv = {(dir_ / "programs" / "vesk").string()}};
        options.argv.insert(options.argv.end(), words.begin(), words.end());
        options.env = {
            {"HOME", home().string()},
            {"XDG_CONFIG_HOME", (dir_ / "config").string()},
            {"XDG_DATA_HOME", (dir_ / "data").string()},
            {"XDG_STATE_HOME", (dir_ / "state").string()},
            {"XDG_RUNTIME_DIR", (dir_ / "runtime").string()},
            {"PATH", (dir_ / "fakebin").string() + ":/usr/bin:/bin"},
            {"VESK_SYSTEMD_UNIT_DIR", ::geteuid() == 0 ? std::optional(unit_dir().string()) : std::nullopt},
            {"TORMIL_SYSTEMD_UNIT_DIR", std::nullopt},
            {"TORMIL_TOKEN", std::nullopt},
            {"VESK_TOKEN", std::nullopt},
            {"TORMIL_UPDATE_TOKEN", std::nullopt},
            {"VESK_UPDATE_TOKEN", std::nullopt},
            {"SPDLOG_LEVEL", "off"},
        };
        for (auto& [k, v] : extra) options.env[k] = v;
        options.stdin_text = std::move(input);
        return fake::run(options, std::chrono::seconds(120));
    }

    // This process as the machine's user (its XDG folders, its fake
    // systemctl), for code that runs in the test itself; with the update
    // server's CA when given. Set before the test starts threads of its own.
    void enter(const std::optional<std::filesystem::path>& update_ca = std::nullopt) const {
        auto home = dir_.path();
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
        ::setenv("PATH", ((home / "fakebin").string() + ":/usr/bin:/bin").c_str(), 1);
        if (update_ca) ::setenv("VESK_UPDATE_CA_FILE", update_ca->c_str(), 1);
        ::unsetenv("TORMIL_UPDATE_CA_FILE");
        if (::geteuid() == 0) ::setenv("VESK_SYSTEMD_UNIT_DIR", (home / "units").c_str(), 1);
    }

    // The unit folder systemd would read for this user.
    std::filesystem::path active_unit_dir() const { return ::geteuid() == 0 ? unit_dir() : user_unit_dir(); }

    // Whether the old `vesk` is still the build's file: the same file when it
    // was linked, the same bytes when it was copied.
    bool cli_untouched() const {
        auto cli = dir_ / "programs" / "vesk";
        if (cli_linked_) return std::filesystem::equivalent(cli, fake::built_program("vesk"));
        return file_text(cli) == file_text(fake::built_program("vesk"));
    }

private:
    fake::TempDir dir_;
    bool cli_linked_ = false;
};

inline bool process_alive(int pid) {
    if (pid <= 1 || ::kill(pid, 0) != 0) return false;
    std::string stat = file_text("/proc/" + std::to_string(pid) + "/stat");
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

}  // namespace vesk::cli::testing
