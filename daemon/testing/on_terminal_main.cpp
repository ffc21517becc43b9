// vesk_on_terminal PROGRAM [ARGS...]: runs PROGRAM as a user's shell would
// run it: in a session whose controlling terminal is a fresh PTY, the
// terminal on its standard input (standard output and error stay ours).
// Nobody types on that terminal, so a child of PROGRAM that asks there
// waits for ever. Signals that end a program are passed on; we exit as
// PROGRAM did.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <initializer_list>

namespace {

volatile sig_atomic_t child_pid = 0;

void pass_on(int signal_number) {
    if (child_pid > 0) ::kill(child_pid, signal_number);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs("usage: vesk_on_terminal PROGRAM [ARGS...]\n", stderr);
        return 2;
    }
    // Kept open here for as long as PROGRAM runs: the terminal stays up, and
    // what is written on it waits in its buffer unread.
    int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        std::perror("vesk_on_terminal: a terminal");
        return 127;
    }
    const char* name = ::ptsname(master);
    pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("vesk_on_terminal: fork");
        return 127;
    }
    if (pid == 0) {
        int terminal = -1;
        if (::setsid() < 0 || (terminal = ::open(name, O_RDWR)) < 0 || ::ioctl(terminal, TIOCSCTTY, 0) != 0 ||
            ::dup2(terminal, STDIN_FILENO) < 0) {
            std::perror("vesk_on_terminal: taking the terminal");
            ::_exit(127);
        }
        if (terminal != STDIN_FILENO) ::close(terminal);
        ::execv(argv[1], argv + 1);
        std::perror("vesk_on_terminal: exec");
        ::_exit(127);
    }
    child_pid = pid;
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::signal(s, pass_on);
    // A test killed before it could stop PROGRAM takes PROGRAM with it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() == 1) pass_on(SIGTERM);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
