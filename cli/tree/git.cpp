// `vesk git`: git operations on a project's repository, done by the daemon.

#include "cli/tree/tree.hpp"

namespace vesk::cli {

namespace {

Arg project_id() { return pos("project_id").uuid().required().help("Project ID (UUID)"); }
Arg paths(std::string verb) {
    return pos("paths").shown_as("PATH").required().repeated().help(
        "File paths relative to project root. Pass \".\" to " + verb + " everything");
}

template <typename T>
T project_paths(args::Reader& r) {
    return T{.project_id = r.need<Uuid>("project_id"), .paths = r.list<std::string>("paths")};
}

}  // namespace

std::vector<Command> git_subcommands() {
    return args::list_of<Command>(
        Command{.name = "status", .about = "Show working-tree status for a project", .args = {project_id()}},
        Command{.name = "diff",
                .about = "Show the unified diff for a file in a project",
                .args = {project_id(), pos("path").required().help("File path relative to project root"),
                         flag("cached").help("Show index-vs-HEAD diff (staged) instead of worktree-vs-index")}},
        Command{.name = "stage", .about = "Stage a file", .args = {project_id(), paths("stage")}},
        Command{.name = "unstage", .about = "Unstage a file", .args = {project_id(), paths("unstage")}},
        Command{.name = "commit",
                .about = "Commit staged changes",
                .args = {project_id(), opt("message").letter('m').required().help("Commit message")}},
        Command{.name = "pull", .about = "Pull from the configured upstream", .args = {project_id()}},
        Command{.name = "push", .about = "Push to the configured upstream", .args = {project_id()}}
    );
}

args::Read<GitCommands> read_git_commands(args::Matches& matches) {
    using R = args::Reader;
    namespace g = cmd::git;
    return args::read_subcommand<GitCommands>(matches, {
        {"status", [](R& r) -> GitCommands { return g::Status{.project_id = r.need<Uuid>("project_id")}; }},
        {"diff", [](R& r) -> GitCommands {
             return g::Diff{.project_id = r.need<Uuid>("project_id"),
                            .path = r.need<std::string>("path"),
                            .cached = r.flag("cached")};
         }},
        {"stage", [](R& r) -> GitCommands { return project_paths<g::Stage>(r); }},
        {"unstage", [](R& r) -> GitCommands { return project_paths<g::Unstage>(r); }},
        {"commit", [](R& r) -> GitCommands {
             return g::Commit{.project_id = r.need<Uuid>("project_id"), .message = r.need<std::string>("message")};
         }},
        {"pull", [](R& r) -> GitCommands { return g::Pull{.project_id = r.need<Uuid>("project_id")}; }},
        {"push", [](R& r) -> GitCommands { return g::Push{.project_id = r.need<Uuid>("project_id")}; }},
    });
}

}  // namespace vesk::cli
