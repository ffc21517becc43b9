#pragma once
// The daemon as a service. Where systemd runs, veskd is a systemd unit: a
// user unit for a normal user (`systemctl --user`), a system unit for root.
// Where it does not (containers, CI), veskd is started directly, detached,
// and its pid is recorded in the runtime folder so a later install or update
// can stop it. Every `systemctl` call goes through here with an argument list.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "util/error.hpp"

namespace vesk::platform {

inline constexpr const char* daemon_service_name = "veskd";
inline constexpr std::chrono::seconds systemctl_time_limit{60};
inline constexpr std::chrono::seconds daemon_stop_wait{10};   // TERM, then KILL
inline constexpr std::chrono::seconds daemon_start_wait{30};  // until it listens

enum class ServiceScope { user, system };
enum class ServiceManager { systemd, direct };

struct DaemonService {
    std::filesystem::path program;
    std::filesystem::path config;
    // Where the started daemon must accept connections before it counts as
    // running (direct start only).
    std::string ready_host = "127.0.0.1";
    std::uint16_t ready_port = 0;
};

// The unit as written: ExecStart runs `program --config config`.
// Fails on a path holding a control character.
Result<std::string> systemd_unit_text(const DaemonService& service, ServiceScope scope);

class ServiceControl {
public:
    // System scope for root; systemd when `systemctl is-system-running`
    // answers that the manager is up.
    static ServiceControl detect();

    ServiceManager manager() const { return manager_; }
    ServiceScope scope() const { return scope_; }

    // Where the unit file lies: the user's unit folder, or
    // /etc/systemd/system (VESK_SYSTEMD_UNIT_DIR replaces either).
    Result<std::filesystem::path> unit_path() const;
    // runtime_dir()/veskd.pid.
    static Result<std::filesystem::path> pid_file();

    // systemd: writes the unit, reloads and enables it. Direct: nothing.
    Status install(const DaemonService& service) const;
    // Starts the daemon, stopping a running one first. Direct start: the
    // pid, once the daemon accepts connections.
    Result<std::optional<int>> restart(const DaemonService& service) const;
    // Starts the daemon unless it runs already.
    Result<std::optional<int>> start(const DaemonService& service) const;
    // Stops the running daemon (the unit, or the recorded pid); nothing
    // running is no error.
    Status stop() const;
    // systemd: the unit starts with the user's session or the machine
    // (enabled). Direct: nothing.
    Status start_automatically() const;
    // systemd: the unit no longer starts by itself (disabled). Direct: nothing.
    Status start_manually() const;
    // systemd: whether the unit file is in place. Direct: false.
    bool registered() const;
    // Whether the daemon runs: the unit is active, or the recorded pid runs veskd.
    bool running() const;
    // systemd: stops and disables the unit and removes its file. Direct: stops the daemon.
    Status uninstall() const;

private:
    ServiceControl(ServiceManager manager, ServiceScope scope) : manager_(manager), scope_(scope) {}
    Status systemctl(std::initializer_list<std::string> args) const;

    ServiceManager manager_;
    ServiceScope scope_;
};

// The pid in the pid file when that process still runs a program named
// veskd; none otherwise.
std::optional<int> recorded_daemon_pid();

// A veskd of this user that listens on TCP `port` (on any address), started
// by whomever; none when nothing, or another program, holds the port.
std::optional<int> daemon_listening_on(std::uint16_t port);

// TERM, then KILL after daemon_stop_wait; fails when it still runs after both.
Status stop_daemon_process(int pid);

}  // namespace vesk::platform
