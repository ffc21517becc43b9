#include "daemon/projects/git.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <map>
#include <stop_token>
#include <system_error>

#include <fmt/format.h>

#include "daemon/sessions/sessions.hpp"
#include "platform/run.hpp"
#include "util/utf8_lossy.hpp"
#include "util/uuid.hpp"

namespace vesk::daemon::git {
namespace {

std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto at = text.find(sep);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return out;
}

std::string trimmed(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.remove_suffix(1);
    while (!s.empty() && (s.front() == '\n' || s.front() == ' ')) s.remove_prefix(1);
    return std::string(s);
}

// The fields of a status line before its path; the path is the rest (it
// may hold spaces).
std::optional<std::pair<std::vector<std::string_view>, std::string_view>> fields(std::string_view line, std::size_t n) {
    std::vector<std::string_view> out;
    for (std::size_t i = 0; i < n; ++i) {
        auto at = line.find(' ');
        if (at == std::string_view::npos) return std::nullopt;
        out.push_back(line.substr(0, at));
        line.remove_prefix(at + 1);
    }
    return std::pair{out, line};
}

void add_change(Status& s, char x, char y, std::string path, std::optional<std::string> old_path) {
    if (x != '.') s.staged.push_back({.path = path, .status = std::string(1, x), .old_path = old_path});
    // A staged rename edited since is one file in the work tree, under its
    // new name: only a rename of its own there carries the old path.
    bool renamed_here = y == 'R' || y == 'C';
    if (y != '.') s.unstaged.push_back({.path = std::move(path), .status = std::string(1, y), .old_path = renamed_here ? std::move(old_path) : std::nullopt});
}

}  // namespace

namespace {

// What `git rev-parse --local-env-vars` lists: each picks a repository, an
// index, objects or config other than those of the folder git runs in.
constexpr std::array<const char*, 16> repository_variables{
    "GIT_ALTERNATE_OBJECT_DIRECTORIES", "GIT_CONFIG", "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT",
    "GIT_OBJECT_DIRECTORY", "GIT_DIR", "GIT_WORK_TREE", "GIT_IMPLICIT_WORK_TREE", "GIT_GRAFT_FILE",
    "GIT_INDEX_FILE", "GIT_NO_REPLACE_OBJECTS", "GIT_REPLACE_REF_BASE", "GIT_PREFIX", "GIT_SHALLOW_FILE",
    "GIT_COMMON_DIR", "GIT_NAMESPACE"};

// Programs that git and ssh start to ask for a secret, by the variables
// that name them.
constexpr std::array<const char*, 2> prompt_programs{"GIT_ASKPASS", "SSH_ASKPASS"};

// Requested once, when the daemon stops.
std::stop_source& runs_ending() {
    static std::stop_source source;
    return source;
}

Result<Output> run_with(const std::filesystem::path& dir, const std::vector<std::string>& args,
                        std::chrono::seconds time_limit, const std::map<std::string, std::string>& extra_env = {}) {
    platform::RunOptions options;
    // Pathspecs are file names, never patterns or magic. A repository's
    // file-system monitor is a program it names: it is never started (a
    // status or diff must not run what the repository says to run).
    // Nobody answers a prompt: none on a terminal that is not there, and no
    // prompt program (the environment's or one that git's config names)
    // that would open a window on the daemon's display. An empty
    // core.askPass ends git's search for one; credential helpers still run.
    options.argv = {"git", "--literal-pathspecs", "-c", "core.quotepath=off", "-c", "color.ui=false",
                    "-c",  "core.fsmonitor=false", "-c", "core.askPass="};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.working_dir = dir;
    options.env = {{"GIT_TERMINAL_PROMPT", "0"}, {"SSH_ASKPASS_REQUIRE", "never"}, {"GIT_OPTIONAL_LOCKS", "0"},
                   {"LC_ALL", "C"}, {"GIT_PAGER", "cat"}};
    options.env.insert(extra_env.begin(), extra_env.end());
    // No controlling terminal for git and what it starts: a daemon started
    // from a shell would have ssh ask for a password or a host key there,
    // where nobody answers, and the request would wait for ever.
    options.own_session = true;
    // Hooks and whatever else git starts get none of our credentials. The
    // repository is the one of `dir`: none that the daemon's own
    // environment names (as when it was started from a git hook).
    options.unset_env = credential_variables();
    options.unset_env.insert(options.unset_env.end(), repository_variables.begin(), repository_variables.end());
    options.unset_env.insert(options.unset_env.end(), prompt_programs.begin(), prompt_programs.end());
    options.time_limit = time_limit;
    options.stop = runs_ending().get_token();
    VESK_TRY(auto outcome, platform::run_program(options));
    if (outcome.cancelled) return fail(fmt::format("git {} was stopped: the daemon is stopping", args.front()));
    if (outcome.timed_out) return fail(fmt::format("git {} took longer than {} s and was stopped", args.front(), time_limit.count()));
    if (outcome.truncated) {
        return fail(fmt::format("git {} printed more than {} MiB; the output is too large to show", args.front(),
                                options.max_output_bytes / (1024 * 1024)));
    }
    if (!outcome.exit_code) return fail(fmt::format("git {} ended by signal {}", args.front(), outcome.signal.value_or(0)));
    return Output{.exit_code = *outcome.exit_code, .out = std::move(outcome.out), .err = std::move(outcome.err)};
}

Result<Output> succeeded(Output outcome, const std::vector<std::string>& args) {
    if (outcome.exit_code != 0) {
        auto message = trimmed(outcome.err.empty() ? outcome.out : outcome.err);
        if (message.empty()) message = fmt::format("git {} failed with exit code {}", args.front(), outcome.exit_code);
        return fail(std::move(message));
    }
    return outcome;
}

}  // namespace

void end_all_runs() { runs_ending().request_stop(); }

Result<Output> run_any_status(const std::filesystem::path& dir, const std::vector<std::string>& args,
                              std::chrono::seconds time_limit) {
    return run_with(dir, args, time_limit);
}

Result<Output> run(const std::filesystem::path& dir, const std::vector<std::string>& args, std::chrono::seconds time_limit) {
    VESK_TRY(auto outcome, run_any_status(dir, args, time_limit));
    return succeeded(std::move(outcome), args);
}

namespace {

// ssh as git starts it for a remote: asking nothing, so that a key it may
// not use or a host it does not know ends the run with ssh's reason. A
// user's own choice of ssh command (in the environment or in git's config)
// is left as it is.
Result<std::map<std::string, std::string>> ssh_without_prompts(const std::filesystem::path& dir) {
    for (const char* name : {"GIT_SSH_COMMAND", "GIT_SSH"}) {
        if (const char* value = std::getenv(name); value && *value) return std::map<std::string, std::string>{};
    }
    VESK_TRY(auto configured, run_with(dir, {"config", "--get", "core.sshCommand"}, local_time_limit));
    if (configured.exit_code == 0 && !trimmed(configured.out).empty()) return std::map<std::string, std::string>{};
    return std::map<std::string, std::string>{{"GIT_SSH_COMMAND", std::string(batch_ssh_command)}};
}

}  // namespace

Result<Output> run_remote(const std::filesystem::path& dir, const std::vector<std::string>& args) {
    VESK_TRY(auto env, ssh_without_prompts(dir));
    VESK_TRY(auto outcome, run_with(dir, args, remote_time_limit, env));
    return succeeded(std::move(outcome), args);
}

Result<Status> parse_status(std::string_view text) {
    Status s;
    auto records = split(text, '\0');
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto line = records[i];
        if (line.empty()) continue;
        auto bad = [&] { return fail(fmt::format("unexpected git status line: {}", line)); };
        if (line.starts_with("# branch.head ")) {
            auto head = line.substr(14);
            if (head != "(detached)") s.branch = std::string(head);
        } else if (line.starts_with("# branch.upstream ")) {
            s.upstream = std::string(line.substr(18));
        } else if (line.starts_with("# branch.ab ")) {
            auto ab = split(line.substr(12), ' ');
            if (ab.size() != 2 || ab[0].size() < 2 || ab[1].size() < 2) return bad();
            std::from_chars(ab[0].data() + 1, ab[0].data() + ab[0].size(), s.ahead);
            std::from_chars(ab[1].data() + 1, ab[1].data() + ab[1].size(), s.behind);
        } else if (line.starts_with("# ")) {
            continue;
        } else if (line.starts_with("1 ")) {
            auto f = fields(line.substr(2), 7);
            if (!f || f->first[0].size() != 2) return bad();
            add_change(s, f->first[0][0], f->first[0][1], std::string(f->second), std::nullopt);
        } else if (line.starts_with("2 ")) {
            // The original path is the next record.
            auto f = fields(line.substr(2), 8);
            if (!f || f->first[0].size() != 2 || i + 1 >= records.size()) return bad();
            add_change(s, f->first[0][0], f->first[0][1], std::string(f->second), std::string(records[++i]));
        } else if (line.starts_with("u ")) {
            // A conflict keeps git's two letters (UU, AA, DU, ...): they say
            // which side added or deleted the file.
            auto f = fields(line.substr(2), 9);
            if (!f || f->first[0].size() != 2) return bad();
            s.unstaged.push_back({.path = std::string(f->second), .status = std::string(f->first[0]), .old_path = std::nullopt});
        } else if (line.starts_with("? ")) {
            s.untracked.emplace_back(line.substr(2));
        } else if (line.starts_with("! ")) {
            continue;
        } else {
            return bad();
        }
    }
    return s;
}

Result<std::string> folder_prefix(const std::filesystem::path& dir) {
    VESK_TRY(auto out, run(dir, {"rev-parse", "--show-prefix"}));
    // One line; a folder's name may begin or end with blanks.
    if (out.out.ends_with('\n')) out.out.pop_back();
    return std::move(out.out);
}

std::string from_folder(std::string path, std::string_view prefix) {
    if (path.starts_with(prefix)) return path.erase(0, prefix.size());
    std::filesystem::path folder(std::string(prefix.substr(0, prefix.size() - 1)));
    return std::filesystem::path(path).lexically_relative(folder).generic_string();
}

void relative_to_folder(Status& s, std::string_view prefix) {
    if (prefix.empty()) return;
    auto below = [&](std::string& path) { path = from_folder(std::move(path), prefix); };
    for (auto* list : {&s.staged, &s.unstaged}) {
        for (auto& change : *list) {
            below(change.path);
            if (change.old_path) below(*change.old_path);
        }
    }
    for (auto& path : s.untracked) below(path);
}

std::vector<std::string> paths_shown_as(const Status& s, std::string_view shown) {
    std::vector<std::string> out;
    auto consider = [&](const std::string& path) {
        if (utf8_lossy(path) != shown) return;
        if (std::find(out.begin(), out.end(), path) == out.end()) out.push_back(path);
    };
    for (const auto* list : {&s.staged, &s.unstaged}) {
        for (const auto& change : *list) {
            consider(change.path);
            if (change.old_path) consider(*change.old_path);
        }
    }
    for (const auto& path : s.untracked) consider(path);
    return out;
}

std::vector<Worktree> parse_worktrees(std::string_view text) {
    std::vector<Worktree> out;
    std::optional<Worktree> current;
    for (auto field : split(text, '\0')) {
        if (field.empty()) {
            if (current) out.push_back(std::move(*current));
            current.reset();
            continue;
        }
        if (field.starts_with("worktree ")) {
            if (current) out.push_back(std::move(*current));
            current = Worktree{.path = std::string(field.substr(9))};
        } else if (!current) {
            continue;
        } else if (field.starts_with("HEAD ")) {
            current->head = std::string(field.substr(5));
        } else if (field.starts_with("branch ")) {
            auto ref = field.substr(7);
            if (ref.starts_with("refs/heads/")) ref.remove_prefix(11);
            current->branch = std::string(ref);
        } else if (field == "bare") {
            current->bare = true;
        }
    }
    if (current) out.push_back(std::move(*current));
    return out;
}

bool not_a_repository(const std::string& message) { return message.find("not a git repository") != std::string::npos; }

namespace {

// Longest folder and branch name a worktree's description gives.
constexpr std::size_t max_slug_chars = 40;

std::string slug_of(const std::string& description) {
    std::string out;
    for (unsigned char c : description) {
        if (std::isalnum(c)) out += static_cast<char>(std::tolower(c));
        else if (!out.empty() && out.back() != '-') out += '-';
        if (out.size() >= max_slug_chars) break;
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    if (out.empty()) out = "worktree";
    return out + "-" + Uuid::random_v4().to_string().substr(0, 6);
}

std::string first_line_of(const std::string& s) { return s.substr(0, s.find('\n')); }

}  // namespace

Result<AddedWorktree> add_worktree(const std::filesystem::path& dir, const std::string& description,
                                   const std::string& base_ref) {
    VESK_TRY(auto top, run(dir, {"rev-parse", "--show-toplevel"}));
    std::filesystem::path repo = first_line_of(top.out);
    if (base_ref.empty() || base_ref.front() == '-') return fail(fmt::format("not a git revision: {}", base_ref));
    VESK_TRY(auto sha, run(dir, {"rev-parse", "--verify", "--end-of-options", base_ref + "^{commit}"}));
    auto slug = slug_of(description);
    AddedWorktree added{.path = repo.parent_path() / (repo.filename().string() + ".worktrees") / slug,
                        .branch = "vesk/" + slug,
                        .base_sha = first_line_of(sha.out)};
    std::error_code ec;
    std::filesystem::create_directories(added.path.parent_path(), ec);
    VESK_TRY_STATUS(run(dir, {"worktree", "add", "-b", added.branch, added.path.string(), added.base_sha}));
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    (void)run(dir, {"config", fmt::format("branch.{}.{}", added.branch, base_key), added.base_sha});
    (void)run(dir, {"config", fmt::format("branch.{}.{}", added.branch, created_key), std::to_string(now.count())});
    return added;
}

}  // namespace vesk::daemon::git
