// `vesk project`: projects tracked by the cluster.

#include "cli/tree/tree.hpp"

namespace vesk::cli {

namespace {

Arg project_id() { return pos("project_id").uuid().required().help("Project ID (UUID)"); }

}  // namespace

std::vector<Command> project_subcommands() {
    return args::list_of<Command>(
        Command{.name = "ls", .about = "List all projects"},
        Command{.name = "new",
                .about = "Create a new project",
                .args = {opt("name").letter('n').required().help("Project name"),
                         opt("dir").letter('d').required().help("Working directory for the project"),
                         opt("description").help("Optional description"),
                         opt("node").help("Pin to a specific node UUID")}},
        Command{.name = "get", .about = "Get details of a specific project", .args = {project_id()}},
        Command{.name = "update",
                .about = "Update an existing project",
                .args = {project_id(), opt("name").help("New name"),
                         opt("dir").letter('d').help("New working directory"),
                         opt("description").help("New description (pass empty string to clear)"),
                         opt("node").help("Pin to a node UUID (pass empty string to clear)")}},
        Command{.name = "rm", .about = "Delete a project", .args = {project_id()}}
    );
}

args::Read<ProjectCommands> read_project_commands(args::Matches& matches) {
    using R = args::Reader;
    namespace p = cmd::project;
    return args::read_subcommand<ProjectCommands>(matches, {
        {"ls", [](R&) -> ProjectCommands { return p::Ls{}; }},
        {"new", [](R& r) -> ProjectCommands {
             return p::New{.name = r.need<std::string>("name"),
                           .dir = r.need<std::string>("dir"),
                           .description = r.maybe<std::string>("description"),
                           .node = r.maybe<std::string>("node")};
         }},
        {"get", [](R& r) -> ProjectCommands { return p::Get{.project_id = r.need<Uuid>("project_id")}; }},
        {"update", [](R& r) -> ProjectCommands {
             return p::Update{.project_id = r.need<Uuid>("project_id"),
                              .name = r.maybe<std::string>("name"),
                              .dir = r.maybe<std::string>("dir"),
                              .description = r.maybe<std::string>("description"),
                              .node = r.maybe<std::string>("node")};
         }},
        {"rm", [](R& r) -> ProjectCommands { return p::Rm{.project_id = r.need<Uuid>("project_id")}; }},
    });
}

}  // namespace vesk::cli
