#include "daemon/ssh/ssh_command.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace vesk::daemon::ssh {
namespace {

bool plain_word(std::string_view text) {
    return !text.empty() && text.front() != '-' && std::none_of(text.begin(), text.end(), [](unsigned char c) {
        return c <= ' ' || c == 0x7f;
    });
}

// ssh reads an -o value like a config line: a path with blanks is quoted,
// a quote or backslash in it escaped, and each '%' doubled, since ssh
// expands its %-tokens in file names.
std::string option_path(std::string_view path) {
    std::string out = "\"";
    for (char ch : path) {
        if (ch == '"' || ch == '\\') out += '\\';
        if (ch == '%') out += '%';
        out += ch;
    }
    out += '"';
    return out;
}

// ssh's options that take a value: the rest of the word, else the next word.
constexpr std::string_view options_with_value = "BbcDEeFIiJLlmOoPpQRSWw";

// What would let another host key pass: another known-hosts file or key name
// (with accept-new, any key is then "new"), checking turned off, or a
// configuration file that could say either.
constexpr std::string_view host_key_options[] = {
    "stricthostkeychecking", "userknownhostsfile", "globalknownhostsfile", "hostkeyalias", "knownhostscommand",
    "checkhostip", "updatehostkeys", "verifyhostkeydns", "nohostauthenticationforlocalhost"};

// The keyword of an -o value as ssh reads a config line: blanks before it
// are skipped, and it may stand in double quotes; it ends at a blank or '='.
std::string option_key(std::string_view option) {
    constexpr std::string_view blanks = " \t\r\n";
    auto start = option.find_first_not_of(blanks);
    option.remove_prefix(start == std::string_view::npos ? option.size() : start);
    std::string_view word;
    if (option.starts_with('"')) {
        option.remove_prefix(1);
        word = option.substr(0, option.find('"'));
    } else {
        word = option.substr(0, option.find_first_of(" \t\r\n="));
    }
    std::string key(word);
    for (auto& ch : key) ch = static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
    return key;
}

Status refuse_host_key_option(std::string_view word) {
    return fail(fmt::format("the extra argument \"{}\" changes how host keys are checked; it is not allowed", word));
}

}  // namespace

Status check_extra_args(const wire::SshConnection& c) {
    const auto& args = c.extra_args;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view word = args[i];
        if (word == "--") break;
        if (word.size() < 2 || word.front() != '-') continue;
        for (std::size_t at = 1; at < word.size(); ++at) {
            char flag = word[at];
            if (options_with_value.find(flag) == std::string_view::npos) continue;
            std::string_view value = at + 1 < word.size() ? word.substr(at + 1)
                                     : i + 1 < args.size() ? std::string_view(args[++i])
                                                           : std::string_view();
            if (flag == 'F') return refuse_host_key_option(word);
            if (flag == 'o') {
                auto key = option_key(value);
                if (std::find(std::begin(host_key_options), std::end(host_key_options), key) != std::end(host_key_options))
                    return refuse_host_key_option(value);
            }
            break;
        }
    }
    return {};
}

Status check_destination(const wire::SshConnection& c) {
    if (!plain_word(c.host)) return fail(fmt::format("invalid host \"{}\"", c.host));
    if (!plain_word(c.username)) return fail(fmt::format("invalid username \"{}\"", c.username));
    return {};
}

std::string shell_quote(std::string_view text) {
    std::string out = "'";
    for (char ch : text) {
        if (ch == '\'') out += "'\\''";
        else out += ch;
    }
    out += '\'';
    return out;
}

std::string remote_folder_word(std::string_view dir) {
    // The remote shell puts the user's home folder for a leading "~" that
    // stands unquoted; what follows it stays one quoted word.
    if (dir == "~") return "~";
    if (dir.starts_with("~/")) return dir.size() == 2 ? "~/" : "~/" + shell_quote(dir.substr(2));
    return shell_quote(dir);
}

std::vector<std::string> ssh_command(const wire::SshConnection& c, const SshCommandInputs& in) {
    std::vector<std::string> argv{in.program};
    // Ours come first: for -o options ssh keeps the first value it reads, so
    // extra arguments cannot turn host key checking off.
    argv.insert(argv.end(), {"-o", fmt::format("UserKnownHostsFile={}", option_path(in.known_hosts.string())), "-o",
                             "StrictHostKeyChecking=accept-new"});
    if (!in.host_known) argv.insert(argv.end(), {"-o", "VisualHostKey=yes"});
    // As an option, not -i: ssh would look for the file under its name before
    // expanding it, and under another after.
    if (in.identity_file) {
        argv.insert(argv.end(), {"-o", fmt::format("IdentityFile={}", option_path(*in.identity_file)), "-o", "IdentitiesOnly=yes"});
    }
    if (in.password_auth) {
        argv.insert(argv.end(), {"-o", "PreferredAuthentications=keyboard-interactive,password", "-o",
                                 "PubkeyAuthentication=no"});
    }
    bool remote_dir = c.remote_dir && !c.remote_dir->empty();
    if (remote_dir) argv.push_back("-t");
    argv.insert(argv.end(), {"-p", std::to_string(c.port == 0 ? wire::default_ssh_port : c.port), "-l", c.username});
    argv.insert(argv.end(), c.extra_args.begin(), c.extra_args.end());
    argv.insert(argv.end(), {"--", c.host});
    if (remote_dir) argv.push_back(fmt::format("cd {} && exec \"$SHELL\" -l", remote_folder_word(*c.remote_dir)));
    return argv;
}

}  // namespace vesk::daemon::ssh
