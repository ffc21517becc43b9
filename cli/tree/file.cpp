// `vesk file`: files inside a project's working directory.

#include "cli/tree/tree.hpp"

namespace vesk::cli {

namespace {

Arg project_id() { return pos("project_id").uuid().required().help("Project ID (UUID)"); }
Arg path(std::string help) { return pos("path").required().help(std::move(help)); }
constexpr const char* file_path_help = "File path relative to project root";
std::vector<Arg> from_to() {
    return {project_id(), pos("from").required().help("Source path (project-relative)"),
            pos("to").required().help("Destination path (project-relative)")};
}

template <typename T>
T project_and_path(args::Reader& r) {
    return T{.project_id = r.need<Uuid>("project_id"), .path = r.need<std::string>("path")};
}

template <typename T>
T project_from_to(args::Reader& r) {
    return T{.project_id = r.need<Uuid>("project_id"), .from = r.need<std::string>("from"), .to = r.need<std::string>("to")};
}

}  // namespace

std::vector<Command> file_subcommands() {
    return args::list_of<Command>(
        Command{.name = "ls",
                .about = "List files in a project directory",
                .args = {project_id(),
                         pos("path").default_to("").help("Subdirectory path relative to project root (default: root)")}},
        Command{.name = "read", .about = "Print a file's contents to stdout", .args = {project_id(), path(file_path_help)}},
        Command{.name = "write",
                .about = "Write stdin to a file in the project (overwrites)",
                .long_about = "Write stdin to a file in the project (overwrites).\n\nReads content from stdin. Use "
                              "shell redirection: echo \"hello\" | vesk file write <project-id> src/main.cpp",
                .args = {project_id(), path(file_path_help),
                         flag("force").help("Skip optimistic-concurrency check and force overwrite")}},
        Command{.name = "touch", .about = "Create an empty file", .args = {project_id(), path(file_path_help)}},
        Command{.name = "mkdir",
                .about = "Create a directory",
                .args = {project_id(), path("Directory path relative to project root")}},
        Command{.name = "mv", .about = "Move or rename a file/directory", .args = from_to()},
        Command{.name = "cp", .about = "Copy a file/directory", .args = from_to()},
        Command{.name = "rm",
                .about = "Delete a file or directory (directories are removed recursively)",
                .args = {project_id(), path("Path to delete (project-relative)")}},
        Command{.name = "upload",
                .about = "Copy a local file into the project (any bytes; overwrites)",
                .args = {project_id(), pos("local").path().required().help("Local file to send"),
                         path("Destination path relative to project root")}},
        Command{.name = "download",
                .about = "Copy a project file to a local file (any bytes)",
                .args = {project_id(), path(file_path_help),
                         pos("output").path().help(
                             "Local file to write (default: the file's name in the current directory)")}}
    );
}

args::Read<FileCommands> read_file_commands(args::Matches& matches) {
    using R = args::Reader;
    namespace f = cmd::file;
    return args::read_subcommand<FileCommands>(matches, {
        {"ls", [](R& r) -> FileCommands { return project_and_path<f::Ls>(r); }},
        {"read", [](R& r) -> FileCommands { return project_and_path<f::Read>(r); }},
        {"write", [](R& r) -> FileCommands {
             return f::Write{.project_id = r.need<Uuid>("project_id"),
                             .path = r.need<std::string>("path"),
                             .force = r.flag("force")};
         }},
        {"touch", [](R& r) -> FileCommands { return project_and_path<f::Touch>(r); }},
        {"mkdir", [](R& r) -> FileCommands { return project_and_path<f::Mkdir>(r); }},
        {"mv", [](R& r) -> FileCommands { return project_from_to<f::Mv>(r); }},
        {"cp", [](R& r) -> FileCommands { return project_from_to<f::Cp>(r); }},
        {"rm", [](R& r) -> FileCommands { return project_and_path<f::Rm>(r); }},
        {"upload", [](R& r) -> FileCommands {
             return f::Upload{.project_id = r.need<Uuid>("project_id"),
                              .local = r.need<std::filesystem::path>("local"),
                              .path = r.need<std::string>("path")};
         }},
        {"download", [](R& r) -> FileCommands {
             return f::Download{.project_id = r.need<Uuid>("project_id"),
                                .path = r.need<std::string>("path"),
                                .output = r.maybe<std::filesystem::path>("output")};
         }},
    });
}

}  // namespace vesk::cli
