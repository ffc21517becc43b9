#include "platform/service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>
#include <sstream>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "platform/dirs.hpp"
#include "platform/run.hpp"
#include "util/env.hpp"
#include "util/files.hpp"
#include "util/log.hpp"

namespace vesk::platform {
namespace {

constexpr const char* systemctl_program = "systemctl";
constexpr const char* system_unit_dir = "/etc/systemd/system";
constexpr std::string_view unit_dir_variable = "SYSTEMD_UNIT_DIR";
constexpr const char* pid_file_name = "veskd.pid";
constexpr std::chrono::milliseconds poll_interval{50};
constexpr mode_t unit_file_mode = 0644;
constexpr mode_t pid_file_mode = 0644;
// What `systemctl is-system-running` says while a manager is up.
constexpr std::array<std::string_view, 5> manager_up_states = {"running", "degraded", "starting", "initializing",
                                                               "maintenance"};

std::string unit_name() { return fmt::format("{}.service", daemon_service_name); }

// One ExecStart word: double-quoted, with systemd's specifier and variable
// characters doubled so the path reaches the program as it stands.
Result<std::string> unit_word(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return fail(fmt::format("a path with a control character can not go into a unit: {}", text));
        if (c == '\\' || c == '"') out += '\\';
        if (c == '%') out += '%';
        if (c == '$') out += '$';
        out += c;
    }
    return out + "\"";
}

std::string trimmed_first_line(std::string_view text) {
    text = text.substr(0, text.find('\n'));
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    return std::string(text);
}

bool systemd_up(ServiceScope scope) {
    RunOptions options{.argv = {systemctl_program}, .time_limit = systemctl_time_limit};
    if (scope == ServiceScope::user) options.argv.push_back("--user");
    options.argv.push_back("is-system-running");
    auto outcome = run_program(options);
    if (!outcome) return false;
    std::string state = trimmed_first_line(outcome->out);
    for (auto up : manager_up_states) {
        if (state == up) return true;
    }
    return false;
}

// Whether pid runs a program file named veskd (also once replaced on disk).
bool runs_daemon(int pid) {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
    if (ec) return false;
    std::string name = exe.filename().string();
    constexpr std::string_view deleted = " (deleted)";
    if (name.ends_with(deleted)) name.resize(name.size() - deleted.size());
    return name == daemon_service_name;
}

// Gone, or a zombie nobody has reaped yet.
bool process_gone(int pid) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    auto stat = read_whole_file(fmt::format("/proc/{}/stat", pid));
    if (!stat) return true;
    auto close = stat->rfind(')');
    return close != std::string::npos && close + 2 < stat->size() && (*stat)[close + 2] == 'Z';
}

bool wait_gone(int pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!process_gone(pid)) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(poll_interval);
    }
    return true;
}

// The sockets of this network namespace that listen on TCP `port`, by inode.
std::set<std::string> listening_sockets(std::uint16_t port) {
    constexpr std::string_view listen_state = "0A";
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        auto text = read_whole_file(table);
        if (!text) continue;
        std::istringstream lines(*text);
        std::string line;
        std::getline(lines, line);  // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            auto colon = local.rfind(':');
            if (state != listen_state || colon == std::string::npos || inode.empty()) continue;
            unsigned value = 0;
            auto digits = std::string_view(local).substr(colon + 1);
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
            if (ec == std::errc() && value == port) inodes.insert(inode);
        }
    }
    return inodes;
}

bool holds_socket(int pid, const std::set<std::string>& inodes) {
    std::error_code ec;
    for (const auto& fd : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), ec)) {
        std::error_code link_ec;
        auto target = std::filesystem::read_symlink(fd.path(), link_ec).string();
        constexpr std::string_view prefix = "socket:[";
        if (link_ec || !target.starts_with(prefix) || !target.ends_with(']')) continue;
        if (inodes.contains(target.substr(prefix.size(), target.size() - prefix.size() - 1))) return true;
    }
    return false;
}

bool owned_by_us(const std::filesystem::path& proc_entry) {
    struct stat info {};
    return ::stat(proc_entry.c_str(), &info) == 0 && info.st_uid == ::getuid();
}

Status stop_pid(int pid) {
    auto logger = log::get("vesk::platform");
    logger->info("stopping veskd pid={}", pid);
    ::kill(pid, SIGTERM);
    if (wait_gone(pid, daemon_stop_wait)) return {};
    ::kill(pid, SIGKILL);
    if (wait_gone(pid, daemon_stop_wait)) return {};
    return fail(fmt::format("veskd (pid {}) did not stop", pid));
}

bool accepts(const std::string& host, std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::string target = host == "0.0.0.0" || host.empty() ? "127.0.0.1" : host;
    if (::inet_pton(AF_INET, target.c_str(), &address.sin_addr) != 1) return true;  // not ours to probe
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Ready once a socket listening on the port is this daemon's own: an older
// daemon still on the port answers as well, and proves nothing about the
// new one. Others may listen on the same port at other addresses.
bool listens_itself(int pid, const DaemonService& service) {
    return accepts(service.ready_host, service.ready_port) && holds_socket(pid, listening_sockets(service.ready_port));
}

// Our child until we end: waits for it to listen, or to end.
Status wait_listening(int pid, const DaemonService& service) {
    auto end = std::chrono::steady_clock::now() + daemon_start_wait;
    while (service.ready_port != 0 && !listens_itself(pid, service)) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return fail(fmt::format("veskd ended at start with status {} (see its log)", code));
        }
        if (std::chrono::steady_clock::now() >= end) {
            return fail(fmt::format("veskd did not accept connections on port {} within {} s", service.ready_port,
                                    daemon_start_wait.count()));
        }
        std::this_thread::sleep_for(poll_interval);
    }
    return {};
}

}  // namespace

Result<std::string> systemd_unit_text(const DaemonService& service, ServiceScope scope) {
    VESK_TRY(auto program, unit_word(service.program.string()));
    VESK_TRY(auto config, unit_word(service.config.string()));
    return fmt::format(
        "[Unit]\n"
        "Description=Vesk daemon\n"
        "After=network-online.target\n"
        "Wants=network-online.target\n"
        "\n"
        "[Service]\n"
        "Type=simple\n"
        "ExecStart={} --config {}\n"
        "Restart=on-failure\n"
        "RestartSec=2\n"
        "\n"
        "[Install]\n"
        "WantedBy={}\n",
        program, config, scope == ServiceScope::user ? "default.target" : "multi-user.target");
}

ServiceControl ServiceControl::detect() {
    ServiceScope scope = ::geteuid() == 0 ? ServiceScope::system : ServiceScope::user;
    return ServiceControl(systemd_up(scope) ? ServiceManager::systemd : ServiceManager::direct, scope);
}

Result<std::filesystem::path> ServiceControl::unit_path() const {
    auto folder = env_var_prefixed(unit_dir_variable);
    if (auto* text = std::get_if<std::string>(&folder); text && !text->empty())
        return std::filesystem::path(*text) / unit_name();
    if (scope_ == ServiceScope::system) return std::filesystem::path(system_unit_dir) / unit_name();
    VESK_TRY(auto dir, systemd_user_unit_dir());
    return dir / unit_name();
}

Result<std::filesystem::path> ServiceControl::pid_file() {
    VESK_TRY(auto dir, runtime_dir());
    return dir / pid_file_name;
}

Status ServiceControl::systemctl(std::initializer_list<std::string> args) const {
    RunOptions options{.argv = {systemctl_program}, .time_limit = systemctl_time_limit, .merge_stderr = true};
    if (scope_ == ServiceScope::user) options.argv.push_back("--user");
    options.argv.insert(options.argv.end(), args);
    std::string shown = fmt::format("{}", fmt::join(options.argv, " "));
    VESK_TRY(auto outcome, with_context(run_program(options), [&] { return fmt::format("running {}", shown); }));
    if (outcome.succeeded()) return {};
    std::string said = trimmed_first_line(outcome.out);
    return fail(fmt::format("{} failed with status {}{}{}", shown, outcome.exit_code.value_or(-1),
                            said.empty() ? "" : ": ", said));
}

Status ServiceControl::install(const DaemonService& service) const {
    if (manager_ != ServiceManager::systemd) return {};
    VESK_TRY(auto path, unit_path());
    VESK_TRY(auto text, systemd_unit_text(service, scope_));
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    VESK_TRY_STATUS(with_context(write_file_atomically(path, text, unit_file_mode),
                          [&] { return fmt::format("writing service unit {}", path.string()); }));
    VESK_TRY_STATUS(systemctl({"daemon-reload"}));
    return systemctl({"enable", unit_name()});
}

Result<std::optional<int>> ServiceControl::restart(const DaemonService& service) const {
    if (manager_ == ServiceManager::systemd) {
        VESK_TRY_STATUS(systemctl({"restart", unit_name()}));
        return std::optional<int>();
    }
    if (auto running = recorded_daemon_pid()) VESK_TRY_STATUS(stop_pid(*running));
    VESK_TRY(auto path, pid_file());
    VESK_TRY(auto pid, with_context(spawn_detached({service.program.string(), "--config", service.config.string()}),
                                    [&] { return fmt::format("starting daemon at {}", service.program.string()); }));
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    VESK_TRY_STATUS(with_context(write_file_atomically(path, fmt::format("{}\n", pid), pid_file_mode),
                          [&] { return fmt::format("recording the daemon's pid in {}", path.string()); }));
    if (auto ready = wait_listening(pid, service); !ready) {
        std::filesystem::remove(path, ec);
        return fail(std::move(ready.error()).wrap(fmt::format("starting daemon at {}", service.program.string())));
    }
    return std::optional<int>(pid);
}

Result<std::optional<int>> ServiceControl::start(const DaemonService& service) const {
    if (manager_ == ServiceManager::systemd) {
        VESK_TRY_STATUS(systemctl({"start", unit_name()}));
        return std::optional<int>();
    }
    if (auto running = recorded_daemon_pid()) return std::optional<int>(*running);
    return restart(service);
}

Status stop_daemon_process(int pid) { return stop_pid(pid); }

std::optional<int> daemon_listening_on(std::uint16_t port) {
    auto inodes = listening_sockets(port);
    if (inodes.empty()) return std::nullopt;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string name = entry.path().filename().string();
        int pid = 0;
        auto [end, parse_ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (parse_ec != std::errc() || end != name.data() + name.size() || pid == ::getpid()) continue;
        if (owned_by_us(entry.path()) && runs_daemon(pid) && holds_socket(pid, inodes)) return pid;
    }
    return std::nullopt;
}

Status ServiceControl::stop() const {
    if (manager_ == ServiceManager::systemd) {
        if (!registered()) return {};
        return systemctl({"stop", unit_name()});
    }
    auto running = recorded_daemon_pid();
    if (!running) return {};
    VESK_TRY_STATUS(stop_pid(*running));
    if (auto path = pid_file()) {
        std::error_code ec;
        std::filesystem::remove(*path, ec);
    }
    return {};
}

Status ServiceControl::start_automatically() const {
    if (manager_ != ServiceManager::systemd) return {};
    return systemctl({"enable", unit_name()});
}

Status ServiceControl::start_manually() const {
    if (manager_ != ServiceManager::systemd) return {};
    return systemctl({"disable", unit_name()});
}

bool ServiceControl::registered() const {
    if (manager_ != ServiceManager::systemd) return false;
    auto path = unit_path();
    std::error_code ec;
    return path && std::filesystem::exists(*path, ec);
}

bool ServiceControl::running() const {
    if (manager_ == ServiceManager::systemd && registered()) return systemctl({"is-active", "--quiet", unit_name()}).has_value();
    return recorded_daemon_pid().has_value();
}

Status ServiceControl::uninstall() const {
    if (manager_ != ServiceManager::systemd || !registered()) return stop();
    (void)systemctl({"stop", unit_name()});
    (void)systemctl({"disable", unit_name()});
    VESK_TRY(auto path, unit_path());
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec) return fail(Error(ec.message()).wrap(fmt::format("removing service unit {}", path.string())));
    return systemctl({"daemon-reload"});
}

std::optional<int> recorded_daemon_pid() {
    auto path = ServiceControl::pid_file();
    if (!path) return std::nullopt;
    auto text = read_whole_file(*path);
    if (!text) return std::nullopt;
    int pid = 0;
    auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), pid);
    if (ec != std::errc() || pid <= 1) return std::nullopt;
    if (!runs_daemon(pid) || process_gone(pid)) return std::nullopt;
    return pid;
}

}  // namespace vesk::platform
