#pragma once
// How a saved password or key passphrase reaches `ssh`: never on its
// command line or in its environment. ssh runs its askpass helper (veskd
// itself, started under the name `vesk-askpass`) with the prompt; the
// helper asks this session's private socket, and the daemon answers a
// password prompt with the password and a passphrase prompt with the
// passphrase, once each, and only to a process below the session's ssh.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "util/error.hpp"

namespace vesk::daemon::ssh {

inline constexpr std::string_view askpass_program_name = "vesk-askpass";
// The socket's path (not a secret) reaches the helper in this variable.
inline constexpr const char* askpass_socket_env = "VESK_ASKPASS_SOCKET";

struct AskpassSecrets {
    std::optional<std::string> password;
    std::optional<std::string> passphrase;
};

// Which secret a prompt of ssh asks for.
enum class PromptKind { password, passphrase, other };
PromptKind prompt_kind(std::string_view prompt);

class AskpassServer {
public:
    static Result<std::unique_ptr<AskpassServer>> start(const std::filesystem::path& socket_path, AskpassSecrets secrets);
    ~AskpassServer();  // stops answering and removes the socket
    AskpassServer(const AskpassServer&) = delete;
    AskpassServer& operator=(const AskpassServer&) = delete;

    // The session's ssh, once it runs: only its descendants are answered
    // (an asker that comes before waits a little for it).
    void answer_below(int ssh_pid);

private:
    AskpassServer(std::filesystem::path path, int listen_fd, int stop_fd, AskpassSecrets secrets);
    void serve();
    void answer(int client);
    bool asked_from_below(int pid);

    std::filesystem::path path_;
    int listen_fd_;
    int stop_fd_;
    AskpassSecrets secrets_;  // each dropped once answered
    std::mutex mutex_;
    std::condition_variable ssh_known_;
    int ssh_pid_ = 0;  // guarded by `mutex_`
    std::thread thread_;
};

// Whether `pid` runs below `ancestor` (its child, its child's child, ...).
bool is_descendant(int pid, int ancestor);

// True when this program was started as the askpass helper.
bool started_as_askpass(const char* argv0);
// The helper: prints the daemon's answer to the prompt `argv[1]`; exit 1
// when there is none (ssh then takes it as a refusal).
int askpass_main(int argc, char** argv);

}  // namespace vesk::daemon::ssh
