#pragma once
// The command line of the system `ssh` program for a saved connection: an
// argument list (no shell), host keys checked against the daemon's own
// known-hosts file (a new key is added and shown, a changed one refused by
// ssh itself), and no secret anywhere on it.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"
#include "wire/records/ssh.hpp"

namespace vesk::daemon::ssh {

struct SshCommandInputs {
    std::string program = "ssh";
    std::filesystem::path known_hosts;
    // The key to use: the connection's key file, or a stored key written to
    // a private temporary file for this session.
    std::optional<std::string> identity_file;
    // Whether the host is in the known-hosts file yet: a new host's key is
    // drawn for the user to compare.
    bool host_known = false;
    // A password method: password prompts only, no key tried first.
    bool password_auth = false;
};

// Host and user as a command line may carry them: not empty, no blanks or
// control characters, not starting with '-'.
Status check_destination(const wire::SshConnection& connection);

// Extra arguments that would change how host keys are checked (another
// known-hosts file or key alias, checking off, another configuration file)
// are refused: a changed host key must stay refused.
Status check_extra_args(const wire::SshConnection& connection);

std::vector<std::string> ssh_command(const wire::SshConnection& connection, const SshCommandInputs& inputs);

// `text` as one argument of a POSIX shell (the remote side runs the remote
// directory's `cd` through the user's shell).
std::string shell_quote(std::string_view text);

// The remote directory as the word of that `cd`: quoted whole, but for a
// leading "~" or "~/", which stands for the remote user's home folder.
std::string remote_folder_word(std::string_view dir);

}  // namespace vesk::daemon::ssh
