// vesk-runas USER PROGRAM [ARGUMENT...]: runs a session program as another
// user, for a daemon that runs as root. It refuses unless it runs as root
// itself, so it can never be used to gain rights. No shell is involved: the
// program and its arguments are passed on as they stand, in the working
// folder the daemon chose.

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int status_usage = 2;
constexpr int status_refused = 126;
constexpr int status_not_run = 127;

int refuse(const char* what) {
    std::fprintf(stderr, "vesk-runas: %s\n", what);
    return status_refused;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: vesk-runas USER PROGRAM [ARGUMENT...]\n", stderr);
        return status_usage;
    }
    if (::geteuid() != 0) return refuse("refusing: the daemon does not run as root");
    errno = 0;
    const passwd* user = ::getpwnam(argv[1]);
    if (!user) return refuse("no such user");
    if (::initgroups(user->pw_name, user->pw_gid) != 0 || ::setgid(user->pw_gid) != 0 ||
        ::setuid(user->pw_uid) != 0) {
        return refuse(std::strerror(errno));
    }
    // Dropping rights must be final: a way back to root means it failed.
    if (::setuid(0) == 0 && user->pw_uid != 0) return refuse("could not drop root rights");
    ::setenv("HOME", user->pw_dir, 1);
    ::setenv("USER", user->pw_name, 1);
    ::setenv("LOGNAME", user->pw_name, 1);
    if (user->pw_shell && *user->pw_shell) ::setenv("SHELL", user->pw_shell, 1);
    ::execvp(argv[2], argv + 2);
    std::fprintf(stderr, "vesk-runas: starting %s: %s\n", argv[2], std::strerror(errno));
    return status_not_run;
}
