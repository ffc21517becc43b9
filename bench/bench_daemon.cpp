// veskd under load: output throughput straight from a PTY, through three bare
// forwarders of it over loopback TCP (the daemon's shape without the daemon,
// and one reading as the plain reader does)
// and through the daemon to a WebSocket client (with the CPU each side's
// reading thread spends per MiB), keystroke echo round trips (also while a
// thousand one-second tasks run, beside a daemon running none), listing many sessions, the daemon's memory
// per idle session, the cost of creating the thousandth session against the
// first, twenty clients following one session (each must get every byte),
// and a storm of clients making sessions while they list them (what they
// are sent, and the daemon's memory before, during, after, and once those
// sessions have ended). One "name value unit" line each. VESK_BENCH_MIB sets
// the size of the text streamed in each round (default 64); VESK_BENCH_PARTS picks parts
// (see runs_part); VESK_BENCH_VESKD names another veskd to measure (a copy
// of an older build, to compare two in the same conditions);
// VESK_BENCH_COMPARE a second veskd whose throughput is measured in the
// same rounds (see the throughput part), with VESK_BENCH_COMPARE_KEPT=1 both
// keeping their sessions; VESK_BENCH_ROUNDS the number of
// throughput rounds; VESK_BENCH_PROBE a program run at the storm's memory
// readings (see probe).
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <pty.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/parts.hpp"
#include "bench/tmux_server.hpp"
#include "daemon/sessions/output.hpp"
#include "daemon/testing/ws_client.hpp"
#include "platform/pty.hpp"
#include "util/testing/support.hpp"
#include "wire/messages/c.hpp"
#include "wire/requests/sessions.hpp"
#include "wire/requests/tasks.hpp"

namespace {

using namespace vesk;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;
namespace m = wire::msg;
namespace rq = wire::req;

constexpr const char* token = "bench-token";
constexpr const char* end_marker = "BENCH-END";
constexpr int echo_rounds = 2000;
constexpr int busy_tasks = 1000;  // one-second interval tasks during the busy echo
constexpr int listed_sessions = 100;
constexpr int idle_sessions = 1000;
constexpr std::size_t creation_sample = 20;
// A terminal's rate swings by half from one moment to the next here (how
// soon the kernel's worker and the reader wake): many short alternating
// rounds give steadier medians than a few long ones.
constexpr int default_throughput_rounds = 9;
// What an idle session may cost beyond its ring.
constexpr double idle_session_allowed_kib = 8;

// The program a variable names; empty when it names none.
std::filesystem::path program_in(const char* variable) {
    const char* v = std::getenv(variable);
    return v && *v ? std::filesystem::path(v) : std::filesystem::path();
}

// The daemon measured: VESK_BENCH_VESKD, else the one built beside the bench.
std::filesystem::path veskd_program() { return program_in("VESK_BENCH_VESKD"); }

int throughput_rounds() {
    const char* v = std::getenv("VESK_BENCH_ROUNDS");
    return v && *v ? std::max(1, std::atoi(v)) : default_throughput_rounds;
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

std::filesystem::path make_text_file(const std::filesystem::path& dir, std::size_t mib) {
    std::filesystem::create_directories(dir);
    auto path = dir / "lines.txt";
    std::ofstream out(path, std::ios::binary);
    std::string line = "the quick brown fox jumps over the lazy dog 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ\n";
    std::string block;
    while (block.size() < 1024 * 1024) block += line;
    block.resize(1024 * 1024);
    block.back() = '\n';
    for (std::size_t i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    return path;
}

// The program both sides of the throughput run: the same bytes, after a
// pause in which what the round before left (the daemon's drawing, a
// journal's writes) settles, and then the end mark.
std::string flood_script(const std::filesystem::path& file) {
    return fmt::format("stty raw -echo; sleep 0.5; cat '{}'; printf {}", file.string(), end_marker);
}

// What a reader of the program's output counts, the same on both sides:
// the bytes from the first ones to the end mark and the time between.
class FloodMeter {
public:
    // Takes what one read gave; true once the end mark has come.
    bool take(std::string_view bytes) {
        if (bytes.empty()) return false;
        auto now = clock_type::now();
        if (!start_) start_ = now;
        got_ += bytes.size();
        tail_.append(bytes.substr(bytes.size() > tail_keep ? bytes.size() - tail_keep : 0));
        if (tail_.size() > 2 * tail_keep) tail_.erase(0, tail_.size() - tail_keep);
        if (tail_.find(end_marker) == std::string::npos) return false;
        end_ = now;
        return true;
    }
    // Bytes per second; 0 when the end mark never came.
    double rate() const {
        if (!start_ || !end_ || *end_ <= *start_) return 0;
        return static_cast<double>(got_) / std::chrono::duration<double>(*end_ - *start_).count();
    }
    std::size_t bytes() const { return got_; }

private:
    static constexpr std::size_t tail_keep = 16;
    std::size_t got_ = 0;
    std::string tail_;
    std::optional<clock_type::time_point> start_, end_;
};

// One round of the flood as its reader saw it: bytes per second, and the
// CPU time the reading thread spent per MiB (the reader is what a flood
// waits for, and its cost moves less with the machine's load than its rate).
// With it, how often the reading thread went to sleep (voluntary switches)
// and how often another thread took its processor from it (involuntary),
// per MiB: the wake-ups a flood costs. And its reads per MiB: a terminal
// hands over at most its buffer (4 KiB) per read, more when the kernel
// refills it while the read copies; a reader that finds it refilled
// whole each time, in step with the kernel's worker, reads more often.
// The count moves far less with the machine's load than the rate does.
struct Flood {
    double rate = 0;
    double reader_ms_per_mib = 0;
    double sleeps_per_mib = 0;
    double preempted_per_mib = 0;
    double reads_per_mib = 0;
    // Through the daemon, the far end's CPU per MiB: the daemon's network
    // thread and the bench's client (with what share of the flood's time
    // the client was busy: near 1, it is what the flood waits for).
    double network_ms_per_mib = 0;
    // The daemon's other threads (drawing the screen, the journal, the
    // handlers): what it spends beside the two the flood passes through.
    double others_ms_per_mib = 0;
    double client_ms_per_mib = 0;
    double client_busy = 0;
    // How many output frames a MiB came in: each is a write of the network
    // thread and a wake of the client.
    double frames_per_mib = 0;
};

double per_mib(double amount, std::size_t bytes) {
    return bytes ? amount / (static_cast<double>(bytes) / (1024 * 1024)) : 0;
}

// The number a task's status (or io) file gives after `key`.
double status_field(const std::filesystem::path& status, std::string_view key) {
    std::ifstream in(status);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with(key)) return std::strtod(line.c_str() + key.size(), nullptr);
    }
    return 0;
}

// What a reading thread has used so far.
struct ThreadUse {
    double cpu_ms = 0;
    double voluntary = 0;    // context switches
    double involuntary = 0;
    double reads = 0;  // read system calls

    ThreadUse operator-(const ThreadUse& before) const {
        return {cpu_ms - before.cpu_ms, voluntary - before.voluntary, involuntary - before.involuntary,
                reads - before.reads};
    }
    Flood per_mib_of(double rate, std::size_t bytes) const {
        return {rate, per_mib(cpu_ms, bytes), per_mib(voluntary, bytes), per_mib(involuntary, bytes),
                per_mib(reads, bytes)};
    }
};

ThreadUse this_thread_use() {
    rusage use{};
    ::getrusage(RUSAGE_THREAD, &use);
    auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
    return {ms(use.ru_utime) + ms(use.ru_stime), static_cast<double>(use.ru_nvcsw), static_cast<double>(use.ru_nivcsw),
            status_field("/proc/thread-self/io", "syscr:")};
}

// The CPU time in milliseconds, from a task's stat line.
double stat_cpu_ms(const std::string& stat) {
    static const double tick_ms = 1e3 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    // The fields after the name, which is in parentheses and may hold
    // spaces: state is the first, utime and stime the 12th and 13th.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 1; i <= 13 && fields >> field; ++i) {
        if (i == 12) utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 13) stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return static_cast<double>(utime + stime) * tick_ms;
}


// What the threads of `pid` named `name` (all of them when empty) have used so far.
ThreadUse threads_use(int pid, std::string_view name) {
    std::error_code ec;
    ThreadUse total;
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), ec)) {
        std::string comm;
        std::getline(std::ifstream(task.path() / "comm"), comm);
        if (!name.empty() && comm != name) continue;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        total.cpu_ms += stat_cpu_ms(stat);
        total.voluntary += status_field(task.path() / "status", "voluntary_ctxt_switches:");
        total.involuntary += status_field(task.path() / "status", "nonvoluntary_ctxt_switches:");
        total.reads += status_field(task.path() / "io", "syscr:");
    }
    return total;
}

// What a reader of the flood in a process of its own found: its rate, its
// reading thread's use and the bytes it got.
struct FloodReport {
    double rate = 0;
    ThreadUse used;
    std::size_t bytes = 0;
};

// Runs the program on a terminal of its own and `read` on the terminal's
// master side in a process of its own session, as the daemon runs (see
// testing::Veskd): a reader in the bench's session would share its
// scheduling group with whatever else runs there (the build that started
// the bench), where the daemon's reader shares it with the daemon's threads
// alone.
template <class Reader>
Flood flood_in_own_session(const std::filesystem::path& file, std::size_t bytes, std::string_view what, Reader read) {
    auto pty = platform::Pty::spawn({.argv = {"/bin/sh", "-c", flood_script(file)}, .working_dir = "/"});
    if (!pty) {
        fmt::print(stderr, "{}\n", pty.error().report());
        std::exit(1);
    }
    int pid = pty->pid();
    int fd = pty->release_master();
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        fmt::print(stderr, "pipe: {}\n", std::strerror(errno));
        std::exit(1);
    }
    pid_t reader = ::fork();
    if (reader == 0) {
        ::setsid();
        FloodReport out = read(fd);
        ssize_t ignored = ::write(report[1], &out, sizeof out);
        (void)ignored;
        ::_exit(0);
    }
    ::close(fd);
    ::close(report[1]);
    FloodReport got;
    ssize_t n;
    do {
        n = ::read(report[0], &got, sizeof got);
    } while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (reader > 0) ::waitpid(reader, nullptr, 0);
    while (!platform::reap_exit_code(pid)) std::this_thread::sleep_for(1ms);
    if (reader < 0 || n != static_cast<ssize_t>(sizeof got)) {
        fmt::print(stderr, "the {} did not report\n", what);
        std::exit(1);
    }
    if (got.bytes < bytes) fmt::print(stderr, "the {} got {} of {} bytes\n", what, got.bytes, bytes);
    return got.used.per_mib_of(got.rate, got.bytes);
}

// The plain reader: blocking reads of the terminal, nothing else.
Flood pty_direct(const std::filesystem::path& file, std::size_t bytes) {
    return flood_in_own_session(file, bytes, "plain reader", [](int fd) {
        std::vector<char> buffer(64 * 1024);
        FloodMeter meter;
        bool ended = false;
        auto before = this_thread_use();
        for (;;) {
            auto n = ::read(fd, buffer.data(), buffer.size());
            if (n > 0) {
                if (!ended) ended = meter.take({buffer.data(), static_cast<std::size_t>(n)});
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                break;
            }
        }
        return FloodReport{meter.rate(), this_thread_use() - before, meter.bytes()};
    });
}

// Bare forwarders of the flood: the daemon's shape with none of the daemon,
// what a consumer of the terminal costs on this machine by itself. The
// terminal is read without blocking, in turns of frames as the daemon reads
// it (see forward_turn), and each turn goes over loopback TCP to a thread
// that reads it there, which counts what arrives. Either the reading thread
// writes its turn to the socket itself, or it hands the turn to a sender
// thread that writes it, as the daemon's network thread does. A third reads
// as the plain reader does (blocking reads) and writes each read itself:
// set beside the first, it tells the cost of the reading's shape from that
// of the sending.
enum class Forwarding { by_reader, by_sender_thread, blocking_by_reader };

constexpr std::size_t forward_frame_bytes = 64 * 1024;
constexpr std::size_t forward_turn_bytes = 256 * 1024;

// A connected pair of loopback TCP sockets: the sending end first.
std::pair<int, int> loopback_pair() {
    auto fail = [](const char* what) {
        fmt::print(stderr, "{}: {}\n", what, std::strerror(errno));
        std::exit(1);
    };
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("loopback listener");
    }
    int receiving = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receiving < 0 || ::connect(receiving, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        fail("loopback connect");
    }
    int sending = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (sending < 0) fail("loopback accept");
    ::close(listener);
    int one = 1;
    ::setsockopt(sending, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return {sending, receiving};
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        auto n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// One turn of reading a terminal without blocking: frames one after the
// other while it has more, up to the turn's bytes, each read asking for at
// least a quarter of a frame. False once every writer of the terminal has
// gone.
bool forward_turn(int fd, std::vector<std::string>& frames) {
    std::size_t taken = 0;
    for (;;) {
        std::string frame(forward_frame_bytes, '\0');
        std::size_t have = 0;
        bool drained = false, open = true;
        while (forward_frame_bytes - have >= forward_frame_bytes / 4) {
            auto n = ::read(fd, frame.data() + have, forward_frame_bytes - have);
            if (n > 0) {
                have += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
            drained = true;
            break;
        }
        frame.resize(have);
        taken += have;
        if (have) frames.push_back(std::move(frame));
        if (!open) return false;
        if (drained || taken + forward_frame_bytes > forward_turn_bytes) return true;
    }
}

Flood pty_forwarded(const std::filesystem::path& file, std::size_t bytes, Forwarding how) {
    auto what = how == Forwarding::by_reader          ? "forwarder sending itself"
                : how == Forwarding::by_sender_thread ? "forwarder with a sender thread"
                                                      : "blocking forwarder";
    return flood_in_own_session(file, bytes, what, [how](int fd) {
        auto [sending, receiving] = loopback_pair();
        FloodMeter meter;
        std::thread far_end([&meter, receiving] {
            std::vector<char> buffer(256 * 1024);
            bool ended = false;
            for (;;) {
                auto n = ::read(receiving, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                if (!ended) ended = meter.take({buffer.data(), static_cast<std::size_t>(n)});
            }
        });
        // The sender thread sleeps on an eventfd, woken once per turn handed over.
        std::mutex mutex;
        std::vector<std::string> handed;
        bool finished = false;
        int wake = ::eventfd(0, EFD_CLOEXEC);
        auto wake_sender = [wake] {
            std::uint64_t one = 1;
            ssize_t ignored = ::write(wake, &one, sizeof one);
            (void)ignored;
        };
        std::thread sender;
        if (how == Forwarding::by_sender_thread) {
            sender = std::thread([&, sending] {
                std::vector<std::string> frames;
                for (;;) {
                    std::uint64_t count;
                    if (::read(wake, &count, sizeof count) < 0 && errno == EINTR) continue;
                    bool last;
                    {
                        std::lock_guard lock(mutex);
                        frames.swap(handed);
                        last = finished;
                    }
                    for (const auto& f : frames) write_all(sending, f);
                    frames.clear();
                    if (last) return;
                }
            });
        }
        auto before = this_thread_use();
        if (how == Forwarding::blocking_by_reader) {
            std::vector<char> buffer(forward_frame_bytes);
            for (;;) {
                auto n = ::read(fd, buffer.data(), buffer.size());
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                write_all(sending, {buffer.data(), static_cast<std::size_t>(n)});
            }
        } else {
            ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        }
        std::vector<std::string> frames;
        for (bool open = how != Forwarding::blocking_by_reader; open;) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
            open = forward_turn(fd, frames);
            if (how == Forwarding::by_reader) {
                for (const auto& f : frames) write_all(sending, f);
                frames.clear();
                continue;
            }
            {
                std::lock_guard lock(mutex);
                for (auto& f : frames) handed.push_back(std::move(f));
            }
            frames.clear();
            wake_sender();
        }
        auto used = this_thread_use() - before;
        if (sender.joinable()) {
            {
                std::lock_guard lock(mutex);
                finished = true;
            }
            wake_sender();
            sender.join();
        }
        ::shutdown(sending, SHUT_WR);
        far_end.join();
        ::close(sending);
        ::close(receiving);
        ::close(wake);
        return FloodReport{meter.rate(), used, meter.bytes()};
    });
}

wire::SessionInfo start_session(daemon::testing::WsClient& c, const std::string& script) {
    rq::NewSession r;
    r.working_dir = "/";
    r.mode = wire::SessionMode::Pty;
    r.command = "/bin/sh";
    r.arguments = std::vector<std::string>{"-c", script};
    c.send(r);
    auto reply = c.await(wire::ServerKind::SessionCreated, 10s);
    if (!reply || !reply->get<m::SessionCreated>()) {
        fmt::print(stderr, "new_session failed: {}\n", reply ? reply->diagnostic_text() : "no reply");
        std::exit(1);
    }
    return reply->get<m::SessionCreated>()->session;
}

// The same program as a session, followed over a WebSocket; bytes per
// second. The session waits after the end mark until it is killed, so that
// its end is no part of the round (and a kept one leaves no holder behind).
// The reader's cost is that of the daemon's terminal thread.
Flood through_daemon(const daemon::testing::Veskd& veskd, const std::filesystem::path& file) {
    daemon::testing::WsClient c(veskd.port());
    c.authenticate(token);
    auto s = start_session(c, flood_script(file) + "; sleep 60");
    auto before = threads_use(veskd.pid(), "veskd-pty");
    auto network_before = threads_use(veskd.pid(), "veskd-net");
    auto all_before = threads_use(veskd.pid(), "");
    c.send(rq::SubscribeOutput{s.id, 0});
    FloodMeter meter;
    // Counted from the first frame on, as the meter counts.
    std::optional<ThreadUse> client_before;
    std::size_t frames = 0;
    while (auto f = c.next(30s)) {
        if (!client_before) client_before = this_thread_use();
        if (!f->binary) continue;
        ++frames;
        if (meter.take(daemon::output_frame_text(f->data))) break;
    }
    auto client = this_thread_use() - client_before.value_or(ThreadUse{});
    auto used = threads_use(veskd.pid(), "veskd-pty") - before;
    auto network = threads_use(veskd.pid(), "veskd-net") - network_before;
    auto all = threads_use(veskd.pid(), "") - all_before;
    c.send(rq::KillSession{s.id});
    c.await(wire::ServerKind::SessionKilled, 30s);
    auto flood = used.per_mib_of(meter.rate(), meter.bytes());
    flood.network_ms_per_mib = per_mib(network.cpu_ms, meter.bytes());
    // Read apart, in clock ticks: the difference may come out a tick below nothing.
    flood.others_ms_per_mib = per_mib(std::max(0.0, all.cpu_ms - used.cpu_ms - network.cpu_ms), meter.bytes());
    flood.client_ms_per_mib = per_mib(client.cpu_ms, meter.bytes());
    flood.frames_per_mib = per_mib(static_cast<double>(frames), meter.bytes());
    if (meter.rate() > 0) flood.client_busy = client.cpu_ms / (1e3 * static_cast<double>(meter.bytes()) / meter.rate());
    return flood;
}

// Keystroke echo through the daemon: a session whose program echoes on a
// raw terminal, followed over a WebSocket. A round trip ends when the echo's
// frame arrives.
class DaemonEcho {
public:
    explicit DaemonEcho(std::uint16_t port) : c_(port) {
        c_.authenticate(token);
        session_ = start_session(c_, "stty raw -echo; echo ready; exec cat").id;
        c_.send(rq::SubscribeOutput{session_, 0});
        while (auto f = c_.next(5s)) {
            if (f->binary && daemon::output_frame_text(f->data).find("ready") != std::string_view::npos) break;
        }
    }
    // One round trip, in microseconds.
    double round() {
        auto start = clock_type::now();
        c_.send(rq::SendPtyInput{session_, "x", std::nullopt});
        while (auto f = c_.next(5s)) {
            if (f->binary) break;
        }
        return seconds_since(start) * 1e6;
    }

private:
    daemon::testing::WsClient c_;
    Uuid session_;
};

// Reads `fd` until `needle` shows up; false when the terminal closes or
// nothing comes for `limit`.
bool read_terminal_until(int fd, std::string_view needle, std::chrono::milliseconds limit = 10s) {
    std::string seen;
    char buffer[4096];
    while (seen.find(needle) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0) return false;
        auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) return false;
        seen.append(buffer, static_cast<std::size_t>(n));
        if (seen.size() > 4096) seen.erase(0, seen.size() - needle.size());
    }
    return true;
}

// The same echo through tmux: a tmux client on a terminal of ours attached
// to a session whose program echoes on a raw terminal. A round trip ends
// when the client draws the key.
class TmuxEcho {
public:
    TmuxEcho() : tmux_("echo") {
        tmux_.run("new-session -d -s echo -x 80 -y 24 'stty raw -echo; echo ready; exec cat'");
        tmux_.run("set-option -g status off");
        auto client = platform::Pty::spawn({.argv = {"tmux", "-L", tmux_.socket(), "attach-session", "-t", "echo"},
                                            .working_dir = "/",
                                            .env = {{"TERM", "xterm-256color"}, {"TMUX", std::nullopt}},
                                            .size = {.cols = 80, .rows = 24}});
        if (!client || !read_terminal_until(client->master_fd(), "ready")) {
            fmt::print(stderr, "tmux attach-session failed\n");
            std::exit(1);
        }
        client_ = std::move(*client);
        // The first drawing settles (nothing else is expected).
        read_terminal_until(client_.master_fd(), "\x01", 300ms);
    }
    ~TmuxEcho() {
        client_.signal_group(SIGKILL);
        int pid = client_.pid();
        client_.close_master();
        while (!platform::reap_exit_code(pid)) std::this_thread::sleep_for(1ms);
    }
    double round() {
        auto start = clock_type::now();
        if (::write(client_.master_fd(), "x", 1) != 1 || !read_terminal_until(client_.master_fd(), "x", 5s)) {
            fmt::print(stderr, "tmux echo lost\n");
            std::exit(1);
        }
        return seconds_since(start) * 1e6;
    }

private:
    bench::TmuxServer tmux_;
    platform::Pty client_;
};

// Prints the p50 and p99 of `micros` under `label`; the p99.
double print_percentiles(const std::string& label, std::vector<double> micros) {
    std::sort(micros.begin(), micros.end());
    fmt::print("{}_p50 {:.1f} us\n", label, micros[micros.size() / 2]);
    double p99 = micros[micros.size() * 99 / 100];
    fmt::print("{}_p99 {:.1f} us\n", label, p99);
    return p99;
}

// The daemon's echo p99, and with `tmux` beside, tmux's: their round trips
// alternate, so both see the same moments of the machine's load.
void echo_round_trips(std::uint16_t port, const std::string& label, TmuxEcho* tmux = nullptr) {
    DaemonEcho ours(port);
    std::vector<double> micros, theirs;
    for (int i = 0; i < echo_rounds; ++i) {
        micros.push_back(ours.round());
        if (tmux) theirs.push_back(tmux->round());
    }
    double p99 = print_percentiles(label, micros);
    if (tmux) {
        double tmux_p99 = print_percentiles("tmux_echo_round_trip", theirs);
        fmt::print("echo_p99_vs_tmux {:.3f} ratio\n", p99 / tmux_p99);
    }
}

// Echo through a daemon running a thousand tasks against one running none,
// their round trips alternating: both see the same moments of the machine,
// loaded as it is by the tasks' own programs, so that the ratio shows what
// the tasks cost the daemon itself.
double busy_echo_round_trips(std::uint16_t busy_port, std::uint16_t quiet_port) {
    DaemonEcho busy(busy_port), quiet(quiet_port);
    std::vector<double> busy_micros, quiet_micros;
    for (int i = 0; i < echo_rounds; ++i) {
        busy_micros.push_back(busy.round());
        quiet_micros.push_back(quiet.round());
    }
    double busy_p99 = print_percentiles(fmt::format("echo_round_trip_with_{}_tasks", busy_tasks), busy_micros);
    double quiet_p99 = print_percentiles("echo_round_trip_beside_them_without_tasks", quiet_micros);
    return busy_p99 / quiet_p99;
}

// Scheduled tasks, each running `true` every second.
void start_busy_tasks(std::uint16_t port, const std::filesystem::path& dir, int count) {
    daemon::testing::WsClient c(port);
    c.authenticate(token);
    for (int i = 0; i < count; ++i) {
        c.send(rq::CreateTask{.executor = wire::task_executor::Shell{"true"},
                              .working_dir = dir.string(),
                              .schedule = wire::task_schedule::Interval{1}});
        c.await(wire::ServerKind::TaskCreated, 30s);
    }
}

std::size_t rss_kib(int pid) {
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
    }
    return 0;
}

// A program on a terminal of its own started the common way, with forkpty:
// the peer a session's creation is measured beside.
struct BareTerminal {
    int master = -1;
    int pid = -1;
};

BareTerminal bare_forkpty() {
    BareTerminal t;
    t.pid = ::forkpty(&t.master, nullptr, nullptr, nullptr);
    if (t.pid == 0) {
        ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (t.pid < 0) std::exit(1);
    ::fcntl(t.master, F_SETFD, FD_CLOEXEC);
    return t;
}

// Ends the bare terminal programs this process started.
void end_all(std::vector<BareTerminal>& kept) {
    for (auto& t : kept) {
        ::kill(t.pid, SIGKILL);
        ::close(t.master);
        while (!platform::reap_exit_code(t.pid)) std::this_thread::sleep_for(1ms);
    }
    kept.clear();
}

// Creates `count` idle sessions; the time each creation took, in order.
// With `beside`, each creation is followed by one bare terminal program
// started by this process with forkpty (kept, like the sessions), so that both figures
// are taken at the same moments with as many terminals open.
std::vector<double> create_idle(daemon::testing::WsClient& c, int count, std::vector<double>* beside = nullptr) {
    std::vector<double> seconds;
    std::vector<BareTerminal> kept;
    for (int i = 0; i < count; ++i) {
        auto start = clock_type::now();
        rq::NewSession r;
        r.working_dir = "/";
        r.mode = wire::SessionMode::Pty;
        r.command = "sleep";
        r.arguments = std::vector<std::string>{"600"};
        c.send(r);
        if (!c.await(wire::ServerKind::SessionCreated, 10s)) std::exit(1);
        seconds.push_back(seconds_since(start));
        if (!beside) continue;
        start = clock_type::now();
        kept.push_back(bare_forkpty());
        beside->push_back(seconds_since(start));
    }
    end_all(kept);
    return seconds;
}

struct FanOutResult {
    int complete = 0;           // followers that got every byte in order
    double slowest_rate = 0;    // bytes per second of the last one to finish
    std::size_t rss_growth_kib = 0;
};

// `count` clients follow one session that prints `file` (replayed from its
// first frame); each checks the seqs and counts the bytes.
FanOutResult fan_out(std::uint16_t port, int pid, const std::filesystem::path& file, std::size_t bytes, int count) {
    daemon::testing::WsClient control(port);
    control.authenticate(token);
    auto s = start_session(control, fmt::format("stty raw -echo; printf R; read go; cat '{}'; printf {}; sleep 30",
                                                file.string(), end_marker));
    std::vector<std::unique_ptr<daemon::testing::WsClient>> clients;
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<daemon::testing::WsClient>(port));
        clients.back()->authenticate(token);
        clients.back()->send(rq::SubscribeOutput{s.id, 0});
        // The ready mark: the subscription is in place.
        while (auto f = clients.back()->next(10s))
            if (f->binary) break;
    }
    auto before = rss_kib(pid);
    std::size_t peak = before;
    std::atomic<int> running{count};
    std::vector<int> ok(static_cast<std::size_t>(count), 0);
    std::vector<std::thread> readers;
    const std::size_t wanted = bytes + std::string_view(end_marker).size();
    auto start = clock_type::now();
    for (int i = 0; i < count; ++i) {
        readers.emplace_back([&, i] {
            std::size_t got = 0;
            std::uint64_t next_seq = 2;
            bool in_order = true;
            while (got < wanted) {
                auto f = clients[static_cast<std::size_t>(i)]->next(60s);
                if (!f) break;
                if (!f->binary) {
                    if (f->kind() == wire::ServerKind::ResyncRequired) break;
                    continue;
                }
                in_order = in_order && daemon::output_frame_seq(f->data) == next_seq++;
                got += daemon::output_frame_text(f->data).size();
            }
            ok[static_cast<std::size_t>(i)] = in_order && got == wanted;
            --running;
        });
    }
    control.send(rq::SendPtyInput{s.id, "go\n", std::nullopt});
    while (running > 0) {
        peak = std::max(peak, rss_kib(pid));
        std::this_thread::sleep_for(20ms);
    }
    double elapsed = seconds_since(start);
    for (auto& t : readers) t.join();
    control.send(rq::KillSession{s.id});
    FanOutResult out;
    for (int v : ok) out.complete += v;
    out.slowest_rate = static_cast<double>(bytes) / elapsed;
    out.rss_growth_kib = peak - before;
    return out;
}

// Many clients making sessions while they list them: every change is told
// to every other client, each of which reads as fast as it can.
// The daemon's memory is read at the start (no session), at its peak, after
// the burst with the sessions still there, and once they have ended: the
// last is what compares with the start, the difference between the two
// afters is what the live sessions hold.
struct StormResult {
    std::uint64_t bytes = 0;      // everything the clients received
    int dropped = 0;              // clients cut off before the end
    int refused = 0;              // clients never let in
    std::size_t sessions = 0;     // made during the storm
    std::size_t left = 0;         // still listed after they were all killed
    std::size_t list_bytes = 0;   // the session list at the storm's end
    std::size_t rss_before_kib = 0, rss_peak_kib = 0, rss_after_kib = 0, rss_ended_kib = 0;
};

constexpr int sign_in_attempts = 200;

// The heap's return comes after the burst (and a killed session's end a
// moment after its kill).
constexpr auto settle_time = 2s;

// VESK_BENCH_PROBE names a program run with the daemon's pid and the phase
// at each of the storm's memory readings, to look into its heap then.
void probe(int pid, std::string_view phase) {
    const char* program = std::getenv("VESK_BENCH_PROBE");
    if (!program || !*program) return;
    if (std::system(fmt::format("'{}' {} {}", program, pid, phase).c_str()) != 0)
        fmt::print(stderr, "the probe failed at {}\n", phase);
}

// The size of the session list as it is sent.
std::size_t list_bytes(std::uint16_t port) {
    daemon::testing::WsClient c(port);
    c.authenticate(token);
    c.send(wire::ClientMessage(wire::RequestKind::ListSessions));
    for (;;) {
        auto f = c.next(30s);
        if (!f) return 0;
        if (f->kind() == wire::ServerKind::SessionList) return f->data.size();
    }
}

// Kills the sessions one after another and waits until the list is empty;
// the number still listed when the daemon stopped answering.
std::size_t end_sessions(std::uint16_t port, const std::vector<Uuid>& sessions) {
    daemon::testing::WsClient c(port);
    c.authenticate(token);
    for (const auto& id : sessions) {
        c.send(rq::KillSession{id});
        if (!c.await(wire::ServerKind::SessionKilled, 30s)) break;
    }
    for (;;) {
        c.send(wire::ClientMessage(wire::RequestKind::ListSessions));
        auto list = c.await(wire::ServerKind::SessionList, 30s);
        if (!list || !list->get<m::SessionList>()) return sessions.size();
        auto left = list->get<m::SessionList>()->sessions.size();
        if (left == 0) return 0;
        std::this_thread::sleep_for(100ms);
    }
}

StormResult session_storm(std::uint16_t port, int pid, int clients, int per_client) {
    StormResult out;
    out.rss_before_kib = rss_kib(pid);
    probe(pid, "start");
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<int> dropped{0}, refused{0}, made{0};
    std::atomic<bool> sampling{true};
    std::atomic<std::size_t> peak{out.rss_before_kib};
    std::mutex made_mutex;
    std::vector<Uuid> sessions;
    std::thread sampler([&] {
        while (sampling) {
            peak = std::max<std::size_t>(peak, rss_kib(pid));
            std::this_thread::sleep_for(20ms);
        }
    });
    std::vector<std::thread> threads;
    for (int k = 0; k < clients; ++k) {
        threads.emplace_back([&] {
            // Two hundred connections at once from one address pass the
            // daemon's places for connections not yet signed in: a refused
            // one (503) comes back, as a client told to retry does.
            std::unique_ptr<daemon::testing::WsClient> client;
            for (int attempt = 0; attempt < sign_in_attempts && !client; ++attempt) {
                auto tried = std::make_unique<daemon::testing::WsClient>(port);
                if (tried->connected() && tried->sign_in(token)) client = std::move(tried);
                else std::this_thread::sleep_for(50ms);
            }
            if (!client) {
                ++refused;
                ++made;
                return;
            }
            auto& c = *client;
            std::optional<daemon::testing::Frame> last;
            auto read_until = [&](wire::ServerKind kind) {
                for (;;) {
                    last = c.next(120s);
                    if (!last) return false;
                    bytes += last->data.size();
                    if (last->kind() == kind) return true;
                }
            };
            bool ok = true;
            for (int i = 0; ok && i < per_client; ++i) {
                c.send(wire::ClientMessage(wire::RequestKind::ListSessions));
                ok = read_until(wire::ServerKind::SessionList);
                rq::NewSession r;
                r.working_dir = "/";
                r.mode = wire::SessionMode::Pty;
                r.command = "sleep";
                r.arguments = std::vector<std::string>{"600"};
                c.send(r);
                ok = ok && read_until(wire::ServerKind::SessionCreated);
                auto created = ok ? last->message() : std::nullopt;
                if (auto* body = created ? created->get<m::SessionCreated>() : nullptr) {
                    std::lock_guard lock(made_mutex);
                    sessions.push_back(body->session.id);
                }
            }
            ++made;
            // Once everyone has made theirs, what is still waiting is read
            // (up to the keepalive's answer). A read in between could wait
            // for a push that never comes: the last change may be told
            // before the last maker counts itself.
            while (ok && made < clients) std::this_thread::sleep_for(5ms);
            if (ok) {
                c.send(wire::ClientMessage(wire::RequestKind::Keepalive));
                ok = read_until(wire::ServerKind::KeepaliveAck);
            }
            if (!ok) ++dropped;
        });
    }
    for (auto& t : threads) t.join();
    sampling = false;
    sampler.join();
    std::this_thread::sleep_for(settle_time);
    out.rss_after_kib = rss_kib(pid);
    probe(pid, "after");
    out.sessions = sessions.size();
    out.list_bytes = list_bytes(port);
    out.left = end_sessions(port, sessions);
    std::this_thread::sleep_for(settle_time);
    out.rss_ended_kib = rss_kib(pid);
    probe(pid, "ended");
    out.rss_peak_kib = peak;
    out.bytes = bytes;
    out.dropped = dropped;
    out.refused = refused;
    return out;
}

// The parts VESK_BENCH_PARTS can name: throughput, echo, tasks, fanout, list,
// storm, idle; echo includes tasks, the echo beside a thousand tasks.
using vesk::bench::runs_part;

// A creation the scheduler held up for milliseconds says nothing of what a
// creation costs: runs and creations are compared by their medians.
double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The lowest and highest of the rounds' figures, beside their median: two
// runs of one build differ by about this much.
void print_spread(std::string_view name, std::vector<double> v) {
    if (v.empty()) return;
    auto [low, high] = std::minmax_element(v.begin(), v.end());
    fmt::print("{}_lowest {:.3f} ratio\n", name, *low);
    fmt::print("{}_highest {:.3f} ratio\n", name, *high);
}

// A ratio of the rounds: its median, then its spread.
void print_ratio(std::string_view name, const std::vector<double>& v) {
    fmt::print("{} {:.3f} ratio\n", name, median_of(v));
    print_spread(name, v);
}

}  // namespace

int main() {
    // Each figure shows as soon as it is measured (the run takes minutes).
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::size_t mib = 64;
    if (const char* v = std::getenv("VESK_BENCH_MIB")) mib = std::max<std::size_t>(1, std::strtoull(v, nullptr, 10));
    vesk::testing::TempDir dir;
    auto file = make_text_file(dir.path(), mib);
    std::size_t bytes = mib * 1024 * 1024;

    double direct = 0;
    if (runs_part("throughput") || runs_part("fanout")) {
        daemon::testing::Veskd veskd(token, "", {}, {}, veskd_program());
        // Sessions that outlive the daemon also keep their output on disk.
        daemon::testing::Veskd keeping(token, "persistent_sessions = true\n", {}, {}, veskd_program());
        // The plain terminal, the bare forwarders and the daemons alternate,
        // so that all see the same moments of the machine's load: the rates
        // are the medians of each, and a ratio the median of each round's
        // daemon (or forwarder) against the plain terminal of the same round
        // (the load drifts between rounds more than within one).
        //
        // Two runs of one build differ by more than most changes gain, and
        // so do two daemons of one build started side by side: a second
        // daemon, VESK_BENCH_COMPARE, is measured against the first in the
        // same rounds, each round with a fresh pair of them, the two taking
        // turns at coming first after the plain terminal.
        const auto compared_program = program_in("VESK_BENCH_COMPARE");
        const char* compare_kept = std::getenv("VESK_BENCH_COMPARE_KEPT");
        const std::string compared_config =
            compare_kept && std::string_view(compare_kept) == "1" ? "persistent_sessions = true\n" : "";
        std::vector<double> plain, ours, kept, ours_vs_plain, kept_vs_plain, compared_vs_plain, compared_vs_ours;
        // The reading thread's CPU per MiB, and each round's daemon against
        // the plain reader of the same round.
        std::vector<double> plain_cpu, ours_cpu, ours_cpu_vs_plain, compared_cpu_vs_ours, compared_cpu;
        // Its sleeps and preemptions per MiB.
        std::vector<double> plain_sleeps, plain_preempted, ours_sleeps, ours_preempted, compared_sleeps,
            compared_preempted;
        // Its reads per MiB, and each round's against the plain reader's.
        std::vector<double> plain_reads, forwarder_reads, ours_reads, ours_reads_vs_plain, compared_reads_vs_plain;
        // The far end's.
        std::vector<double> network_cpu, others_cpu, client_cpu, client_busy, frames_per_mib;
        // The bare forwarders against the plain reader of the same round, and
        // the daemons against the one with a sender thread: what of the gap
        // is a consumer's on this machine, and what is the daemon's own.
        std::vector<double> by_reader_vs_plain, by_sender_vs_plain, ours_vs_bare, compared_vs_bare;
        // The forwarder sending itself beside the one reading as the plain
        // reader does: the reading's shape apart from the sending.
        std::vector<double> blocking_vs_plain, blocking_vs_by_reader;
        std::vector<double> forwarder_cpu, forwarder_sleeps, forwarder_preempted;
        std::vector<double> blocking_cpu, blocking_sleeps, blocking_preempted;
        for (int i = 0; i < throughput_rounds(); ++i) {
            auto direct_round = pty_direct(file, bytes);
            plain.push_back(direct_round.rate);
            plain_cpu.push_back(direct_round.reader_ms_per_mib);
            plain_sleeps.push_back(direct_round.sleeps_per_mib);
            plain_preempted.push_back(direct_round.preempted_per_mib);
            plain_reads.push_back(direct_round.reads_per_mib);
            if (!runs_part("throughput")) continue;
            auto by_reader = pty_forwarded(file, bytes, Forwarding::by_reader);
            by_reader_vs_plain.push_back(by_reader.rate / plain.back());
            forwarder_cpu.push_back(by_reader.reader_ms_per_mib);
            forwarder_sleeps.push_back(by_reader.sleeps_per_mib);
            forwarder_preempted.push_back(by_reader.preempted_per_mib);
            forwarder_reads.push_back(by_reader.reads_per_mib);
            auto blocking = pty_forwarded(file, bytes, Forwarding::blocking_by_reader);
            blocking_vs_plain.push_back(blocking.rate / plain.back());
            blocking_vs_by_reader.push_back(blocking.rate / by_reader.rate);
            blocking_cpu.push_back(blocking.reader_ms_per_mib);
            blocking_sleeps.push_back(blocking.sleeps_per_mib);
            blocking_preempted.push_back(blocking.preempted_per_mib);
            auto bare = pty_forwarded(file, bytes, Forwarding::by_sender_thread);
            by_sender_vs_plain.push_back(bare.rate / plain.back());
            Flood round;
            if (compared_program.empty()) {
                round = through_daemon(veskd, file);
            } else {
                daemon::testing::Veskd measured(token, compared_config, {}, {}, veskd_program());
                daemon::testing::Veskd compared(token, compared_config, {}, {}, compared_program);
                bool compared_first = i % 2 == 0;
                Flood other;
                if (compared_first) other = through_daemon(compared, file);
                round = through_daemon(measured, file);
                if (!compared_first) other = through_daemon(compared, file);
                compared_vs_plain.push_back(other.rate / plain.back());
                compared_vs_ours.push_back(other.rate / round.rate);
                compared_cpu_vs_ours.push_back(other.reader_ms_per_mib / round.reader_ms_per_mib);
                compared_vs_bare.push_back(other.rate / bare.rate);
                compared_cpu.push_back(other.reader_ms_per_mib);
                compared_sleeps.push_back(other.sleeps_per_mib);
                compared_preempted.push_back(other.preempted_per_mib);
                compared_reads_vs_plain.push_back(other.reads_per_mib / direct_round.reads_per_mib);
            }
            ours_vs_bare.push_back(round.rate / bare.rate);
            ours.push_back(round.rate);
            ours_cpu.push_back(round.reader_ms_per_mib);
            ours_sleeps.push_back(round.sleeps_per_mib);
            ours_preempted.push_back(round.preempted_per_mib);
            ours_reads.push_back(round.reads_per_mib);
            ours_reads_vs_plain.push_back(round.reads_per_mib / direct_round.reads_per_mib);
            network_cpu.push_back(round.network_ms_per_mib);
            others_cpu.push_back(round.others_ms_per_mib);
            client_cpu.push_back(round.client_ms_per_mib);
            client_busy.push_back(round.client_busy);
            frames_per_mib.push_back(round.frames_per_mib);
            ours_cpu_vs_plain.push_back(round.reader_ms_per_mib / direct_round.reader_ms_per_mib);
            kept.push_back(through_daemon(keeping, file).rate);
            ours_vs_plain.push_back(ours.back() / plain.back());
            kept_vs_plain.push_back(kept.back() / plain.back());
            // Each round on the side, for pairing builds round by round.
            fmt::print(stderr, "round {}: measured {:.3f} of plain, kept {:.3f}, forwarders {:.3f} {:.3f}", i + 1,
                       ours_vs_plain.back(), kept_vs_plain.back(), by_reader_vs_plain.back(), by_sender_vs_plain.back());
            if (!compared_vs_ours.empty()) fmt::print(stderr, ", compared {:.3f} of measured", compared_vs_ours.back());
            fmt::print(stderr, "\n");
        }
        direct = median_of(plain);
        fmt::print("pty_direct_throughput {:.1f} MiB/s\n", direct / (1024 * 1024));
        fmt::print("pty_direct_reader_cpu {:.2f} ms/MiB\n", median_of(plain_cpu));
        fmt::print("pty_direct_reader_sleeps {:.1f} per MiB\n", median_of(plain_sleeps));
        fmt::print("pty_direct_reader_preempted {:.1f} per MiB\n", median_of(plain_preempted));
        fmt::print("pty_direct_reader_reads {:.1f} per MiB\n", median_of(plain_reads));
        if (!ours.empty()) {
            print_ratio("pty_forwarded_by_reader_ratio", by_reader_vs_plain);
            print_ratio("pty_forwarded_by_sender_thread_ratio", by_sender_vs_plain);
            print_ratio("pty_forwarded_blocking_ratio", blocking_vs_plain);
            print_ratio("pty_forwarded_blocking_vs_by_reader", blocking_vs_by_reader);
            fmt::print("pty_forwarded_by_reader_cpu {:.2f} ms/MiB\n", median_of(forwarder_cpu));
            fmt::print("pty_forwarded_by_reader_sleeps {:.1f} per MiB\n", median_of(forwarder_sleeps));
            fmt::print("pty_forwarded_by_reader_preempted {:.1f} per MiB\n", median_of(forwarder_preempted));
            fmt::print("pty_forwarded_by_reader_reads {:.1f} per MiB\n", median_of(forwarder_reads));
            fmt::print("pty_forwarded_blocking_cpu {:.2f} ms/MiB\n", median_of(blocking_cpu));
            fmt::print("pty_forwarded_blocking_sleeps {:.1f} per MiB\n", median_of(blocking_sleeps));
            fmt::print("pty_forwarded_blocking_preempted {:.1f} per MiB\n", median_of(blocking_preempted));
            print_ratio("veskd_vs_bare_forwarder", ours_vs_bare);
            fmt::print("veskd_ws_throughput {:.1f} MiB/s\n", median_of(ours) / (1024 * 1024));
            print_ratio("veskd_throughput_ratio", ours_vs_plain);
            fmt::print("veskd_reader_cpu {:.2f} ms/MiB\n", median_of(ours_cpu));
            print_ratio("veskd_reader_cpu_vs_plain", ours_cpu_vs_plain);
            fmt::print("veskd_reader_sleeps {:.1f} per MiB\n", median_of(ours_sleeps));
            fmt::print("veskd_reader_preempted {:.1f} per MiB\n", median_of(ours_preempted));
            fmt::print("veskd_reader_reads {:.1f} per MiB\n", median_of(ours_reads));
            print_ratio("veskd_reader_reads_vs_plain", ours_reads_vs_plain);
            fmt::print("veskd_network_thread_cpu {:.2f} ms/MiB\n", median_of(network_cpu));
            fmt::print("veskd_other_threads_cpu {:.2f} ms/MiB\n", median_of(others_cpu));
            fmt::print("bench_client_cpu {:.2f} ms/MiB\n", median_of(client_cpu));
            fmt::print("bench_client_busy {:.3f} ratio\n", median_of(client_busy));
            fmt::print("veskd_output_frames {:.1f} per MiB\n", median_of(frames_per_mib));
            fmt::print("veskd_kept_ws_throughput {:.1f} MiB/s\n", median_of(kept) / (1024 * 1024));
            print_ratio("veskd_kept_throughput_ratio", kept_vs_plain);
        }
        if (!compared_vs_plain.empty()) {
            fmt::print("veskd_compared_throughput_ratio {:.3f} ratio\n", median_of(compared_vs_plain));
            print_ratio("veskd_compared_vs_measured_throughput", compared_vs_ours);
            print_ratio("veskd_compared_vs_measured_reader_cpu", compared_cpu_vs_ours);
            fmt::print("veskd_compared_reader_cpu {:.2f} ms/MiB\n", median_of(compared_cpu));
            fmt::print("veskd_compared_reader_sleeps {:.1f} per MiB\n", median_of(compared_sleeps));
            fmt::print("veskd_compared_reader_preempted {:.1f} per MiB\n", median_of(compared_preempted));
            print_ratio("veskd_compared_reader_reads_vs_plain", compared_reads_vs_plain);
            print_ratio("veskd_compared_vs_bare_forwarder", compared_vs_bare);
        }
    }
    if (runs_part("echo") || runs_part("tasks")) {
        daemon::testing::Veskd veskd(token, "", {}, {}, veskd_program());
        if (runs_part("echo")) {
            TmuxEcho tmux;
            echo_round_trips(veskd.port(), "echo_round_trip", &tmux);
        }
        daemon::testing::Veskd busy(token, "", {}, {}, veskd_program());
        start_busy_tasks(busy.port(), dir.path(), busy_tasks);
        std::this_thread::sleep_for(2s);  // let the first runs fall due
        double ratio = busy_echo_round_trips(busy.port(), veskd.port());
        fmt::print("echo_p99_with_{}_tasks_vs_quiet {:.3f} ratio\n", busy_tasks, ratio);
    }
    if (runs_part("fanout")) {
        // Twenty followers of one session: every byte to each, in order.
        constexpr int followers = 20;
        constexpr std::size_t fan_out_mib = 50;
        auto fan_file = make_text_file(dir.path() / "fan", fan_out_mib);
        daemon::testing::Veskd veskd(token, "", {}, {}, veskd_program());
        auto r = fan_out(veskd.port(), veskd.pid(), fan_file, fan_out_mib * 1024 * 1024, followers);
        fmt::print("fanout_{}_followers_complete {} of {}\n", followers, r.complete, followers);
        fmt::print("fanout_{}_slowest_follower {:.1f} MiB/s\n", followers, r.slowest_rate / (1024 * 1024));
        fmt::print("fanout_{}_slowest_vs_pty_direct {:.3f} ratio\n", followers, r.slowest_rate / direct);
        fmt::print("fanout_{}_daemon_rss_growth {} KiB\n", followers, r.rss_growth_kib);
    }
    if (runs_part("list")) {
        daemon::testing::Veskd veskd(token, "", {}, {}, veskd_program());
        daemon::testing::WsClient c(veskd.port());
        c.authenticate(token);
        (void)create_idle(c, listed_sessions);
        // The same request `vesk ls` makes, answered on an open connection.
        auto start = clock_type::now();
        c.send(wire::ClientMessage(wire::RequestKind::ListSessions));
        c.await(wire::ServerKind::SessionList, 10s);
        fmt::print("list_sessions_100 {:.3f} ms\n", seconds_since(start) * 1e3);
    }
    if (runs_part("storm")) {
        constexpr int clients = 200, per_client = 5;
        daemon::testing::Veskd veskd(token, "", {}, {}, veskd_program());
        auto r = session_storm(veskd.port(), veskd.pid(), clients, per_client);
        double changes = clients * per_client;
        fmt::print("storm_{}_clients_bytes_per_change {:.1f} KiB\n", clients, r.bytes / changes / 1024);
        fmt::print("storm_session_list_of_{} {:.1f} KiB\n", r.sessions, r.list_bytes / 1024.0);
        // The table grows evenly, so the average list is half the last one:
        // how many lists each change cost, the replies to listing included
        // (one per change), of the `clients` a change could cost without
        // coalescing.
        double average_list = std::max<double>(1, r.list_bytes / 2.0);
        fmt::print("storm_{}_clients_lists_per_change {:.2f} lists\n", clients, r.bytes / changes / average_list);
        fmt::print("storm_{}_clients_dropped {} clients\n", clients, r.dropped);
        fmt::print("storm_{}_clients_never_let_in {} clients\n", clients, r.refused);
        fmt::print("storm_daemon_rss_start {:.1f} MiB\n", r.rss_before_kib / 1024.0);
        fmt::print("storm_daemon_rss_peak {:.1f} MiB\n", r.rss_peak_kib / 1024.0);
        fmt::print("storm_daemon_rss_after_with_{}_sessions {:.1f} MiB\n", r.sessions, r.rss_after_kib / 1024.0);
        fmt::print("storm_daemon_rss_after_sessions_ended {:.1f} MiB\n", r.rss_ended_kib / 1024.0);
        fmt::print("storm_sessions_left_after_kill {} sessions\n", r.left);
        // What ending them gave back: the heap keeps what they freed (below
        // its return limits), so this is a floor; the idle part measures
        // what a session costs.
        auto live = r.rss_after_kib > r.rss_ended_kib ? r.rss_after_kib - r.rss_ended_kib : 0;
        fmt::print("storm_daemon_rss_per_live_session {:.1f} KiB\n",
                   static_cast<double>(live) / std::max<std::size_t>(1, r.sessions));
        auto vs_start = [&](std::size_t kib) {
            return static_cast<double>(kib) / std::max<std::size_t>(1, r.rss_before_kib);
        };
        fmt::print("storm_daemon_rss_peak_vs_start {:.3f} ratio\n", vs_start(r.rss_peak_kib));
        fmt::print("storm_daemon_rss_after_vs_start {:.3f} ratio\n", vs_start(r.rss_after_kib));
        fmt::print("storm_daemon_rss_ended_vs_start {:.3f} ratio\n", vs_start(r.rss_ended_kib));
    }
    if (runs_part("idle")) {
        daemon::testing::Veskd veskd(token, "", {}, {}, veskd_program());
        daemon::testing::WsClient c(veskd.port());
        c.authenticate(token);
        std::this_thread::sleep_for(200ms);
        auto before = rss_kib(veskd.pid());
        std::vector<double> raw;
        auto took = create_idle(c, idle_sessions, &raw);
        std::this_thread::sleep_for(500ms);
        auto after = rss_kib(veskd.pid());
        // These sessions print nothing: their rings hold no frame, so all of
        // the growth is what a session costs beyond its ring.
        double per_session = static_cast<double>(after > before ? after - before : 0) / idle_sessions;
        fmt::print("veskd_memory_per_idle_session_beyond_ring {:.1f} KiB\n", per_session);
        fmt::print("idle_session_memory_allowed {:.1f} KiB\n", idle_session_allowed_kib);
        fmt::print("veskd_memory_per_idle_session_vs_allowed {:.3f} ratio\n", per_session / idle_session_allowed_kib);
        // The first creations against the last ones of a thousand, each the
        // median of a few; beside them the bare
        // terminal programs started between them, at the same moments.
        double first = median_of({took.begin(), took.begin() + creation_sample});
        double last = median_of({took.end() - creation_sample, took.end()});
        fmt::print("session_create_first {:.3f} ms\n", first * 1e3);
        fmt::print("session_create_1000th {:.3f} ms\n", last * 1e3);
        fmt::print("session_create_1000th_vs_first {:.3f} ratio\n", last / first);
        double raw_first = median_of({raw.begin(), raw.begin() + creation_sample});
        double raw_last = median_of({raw.end() - creation_sample, raw.end()});
        fmt::print("forkpty_first {:.3f} ms\n", raw_first * 1e3);
        fmt::print("forkpty_1000th {:.3f} ms\n", raw_last * 1e3);
        fmt::print("forkpty_1000th_vs_first {:.3f} ratio\n", raw_last / raw_first);
    }
    return 0;
}
