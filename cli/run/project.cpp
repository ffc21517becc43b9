#include "cli/run/project.hpp"

#include <fmt/format.h>

#include "cli/conversions.hpp"
#include "cli/exchange.hpp"
#include "cli/lists.hpp"
#include "wire/messages/projects.hpp"
#include "wire/requests/projects.hpp"
#include "wire/text.hpp"

namespace vesk::cli {

namespace {

namespace msg = wire::msg;
namespace req = wire::req;
namespace p = cmd::project;
using exchange::ask;
using exchange::print_out;

// Names longer than this many bytes are cut to the second figure and "...".
constexpr std::size_t name_shown_whole_bytes = 28;
constexpr std::size_t name_cut_bytes = 25;

std::string project_table(const std::vector<wire::Project>& projects) {
    if (projects.empty()) return "No projects.\n";
    std::string out = fmt::format("{} {} DIR\n", pad("ID", 38), pad("NAME", 30));
    for (const auto& project : projects) {
        out += fmt::format("{} {} {}\n", pad(project.id.to_string(), 38),
                           pad(shown_name(cut_with_ellipsis(project.name, name_shown_whole_bytes, name_cut_bytes)), 30),
                           shown_name(project.working_dir));
    }
    return out;
}

std::string project_detail(const wire::Project& project) {
    std::string out = fmt::format("ID:      {}\nName:    {}\nDir:     {}\n", project.id.to_string(),
                                  shown_name(project.name), shown_name(project.working_dir));
    if (project.description) out += fmt::format("Desc:    {}\n", shown_name(*project.description));
    if (project.node_id) out += fmt::format("Node:    {}\n", project.node_id->to_string());
    out += fmt::format("Created: {}\n", wire::format_timestamp_utc(project.created_at));
    if (project.last_active) out += fmt::format("Active:  {}\n", wire::format_timestamp_utc(*project.last_active));
    return out;
}

Result<std::vector<wire::Project>> list_projects(connect::DaemonConnection& connection) {
    VESK_TRY(auto reply, ask<msg::ProjectList>(connection, req::ListProjects{}));
    return reply.projects;
}

Status run(const p::Ls&, connect::DaemonConnection& connection) {
    VESK_TRY(auto projects, list_projects(connection));
    print_out(project_table(projects));
    return {};
}

Status run(const p::New& c, connect::DaemonConnection& connection) {
    req::CreateProject request{.name = c.name, .description = c.description, .working_dir = absolute_path_text(c.dir),
                               .node_id = c.node, .run_as_users = {}, .default_shell = std::nullopt};
    VESK_TRY(auto reply, ask<msg::ProjectCreated>(connection, request));
    const auto& project = reply.project;
    std::string out = fmt::format("Project created: {}\n  Name: {}\n  Dir:  {}\n", project.id.to_string(),
                                  shown_name(project.name), shown_name(project.working_dir));
    if (project.description) out += fmt::format("  Desc: {}\n", shown_name(*project.description));
    print_out(out);
    return {};
}

Status run(const p::Get& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto projects, list_projects(connection));
    for (const auto& project : projects) {
        if (project.id == c.project_id) {
            print_out(project_detail(project));
            return {};
        }
    }
    return fail(fmt::format("project {} not found", c.project_id.to_string()));
}

Status run(const p::Update& c, connect::DaemonConnection& connection) {
    std::optional<std::string> dir;
    if (c.dir) dir = absolute_path_text(*c.dir);
    req::UpdateProject request{.project_id = c.project_id, .name = c.name, .description = c.description,
                               .working_dir = dir, .node_id = c.node, .run_as_users = std::nullopt,
                               .default_shell = std::nullopt};
    VESK_TRY(auto reply, ask<msg::ProjectUpdated>(connection, request));
    const auto& project = reply.project;
    print_out(fmt::format("Project {} updated.\n  Name: {}\n  Dir:  {}\n", project.id.to_string(),
                          shown_name(project.name), shown_name(project.working_dir)));
    return {};
}

Status run(const p::Rm& c, connect::DaemonConnection& connection) {
    VESK_TRY(auto reply, ask<msg::ProjectDeleted>(connection, req::DeleteProject{c.project_id}));
    print_out(fmt::format("Project {} deleted.\n", reply.project_id.to_string()));
    return {};
}

}  // namespace

Status run_project_command(const ProjectCommands& command, connect::DaemonConnection& connection) {
    return std::visit([&](const auto& c) { return run(c, connection); }, command);
}

}  // namespace vesk::cli
