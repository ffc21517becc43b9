// The project requests: create, list, update and delete the projects kept in
// the store. The requester gets the answer of its request; every other
// connection gets the new project list.

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "daemon/cluster/cluster_lists.hpp"
#include "daemon/cluster/cluster_service.hpp"
#include "daemon/projects/paths.hpp"
#include "daemon/server/exchange.hpp"
#include "daemon/projects/projects.hpp"
#include "daemon/sessions/session_info.hpp"
#include "daemon/store/store.hpp"
#include "wire/messages/c.hpp"
#include "wire/messages/core.hpp"
#include "wire/requests/projects.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
namespace fs = std::filesystem;

// The folder a project names must be an existing directory, given whole.
Status check_working_dir(const std::string& dir) { return daemon::check_working_dir(dir, "project"); }

std::optional<Uuid> node_of(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    auto id = Uuid::parse(*text);
    return id ? std::optional<Uuid>(*id) : std::nullopt;
}

bool whole_cluster(Exchange& x) {
    auto* cluster = x.context().cluster;
    return cluster && cluster->clustered() && !x.from_peer();
}

// Every node's projects, asked of any node; another node asking gets ours.
Result<std::vector<wire::Project>> listed(Exchange& x) {
    VESK_TRY(auto own, x.context().store.projects());
    if (!whole_cluster(x)) return own;
    return cluster::cluster_projects(x.context().cluster, std::move(own));
}

void others_project_list(Exchange& x) {
    auto list = listed(x);
    if (list) x.tell_others(m::ProjectList{std::move(*list)});
}

// A project this node does not hold may be another node's: the request goes
// there, and what that node answers comes back here. False when no other
// node holds it either.
template <class R>
bool sent_to_holder(Exchange& x, const R& r) {
    if (!whole_cluster(x)) return false;
    auto* cluster = x.context().cluster;
    auto holder = cluster::holder_of_project(*cluster, r.project_id);
    if (!holder) return false;
    auto reply = x.sender();
    auto sent = cluster->forward(x.connection_id(), *holder, wire::serialize_client_message(r),
                                 [reply](bool binary, const std::string& text) {
                                     if (!binary) reply(text);
                                 });
    if (!sent) x.fail(fmt::format("cannot reach node {}: {}", *holder, sent.error().message()));
    return true;
}

void create(Exchange& x, const rq::CreateProject& r) {
    if (r.name.empty()) return x.fail("a project needs a name");
    if (auto ok = check_working_dir(r.working_dir); !ok) return x.fail(ok.error().message());
    auto now = to_timestamp(std::chrono::system_clock::now());
    wire::Project p{.id = Uuid::random_v4(),
                    .name = r.name,
                    .description = r.description,
                    .working_dir = r.working_dir,
                    .created_at = now,
                    .last_active = std::nullopt,
                    .updated_at = now,
                    .node_id = node_of(r.node_id),
                    .run_as_users = {r.run_as_users.begin(), r.run_as_users.end()},
                    .default_shell = r.default_shell};
    if (auto ok = x.context().store.put_project(p); !ok) return x.fail(ok.error().report());
    x.reply(m::ProjectCreated{p});
    others_project_list(x);
}

void list(Exchange& x, const rq::ListProjects&) {
    auto projects = listed(x);
    if (!projects) return x.fail(projects.error().report());
    x.reply(m::ProjectList{std::move(*projects)});
}

// A member left out or null stays as it is.
void update(Exchange& x, const rq::UpdateProject& r) {
    auto& store = x.context().store;
    auto found = store.project(r.project_id);
    if (!found) return x.fail(found.error().report());
    if (!*found && sent_to_holder(x, r)) return;
    if (!*found) return x.fail(fmt::format("project {} not found", r.project_id.to_string()));
    auto p = std::move(**found);
    if (r.name) {
        if (r.name->empty()) return x.fail("a project needs a name");
        p.name = *r.name;
    }
    if (r.working_dir) {
        if (auto ok = check_working_dir(*r.working_dir); !ok) return x.fail(ok.error().message());
        p.working_dir = *r.working_dir;
    }
    if (r.description) p.description = r.description->empty() ? std::nullopt : r.description;
    if (r.node_id) p.node_id = node_of(r.node_id);
    if (r.run_as_users) p.run_as_users = {r.run_as_users->begin(), r.run_as_users->end()};
    if (r.default_shell) p.default_shell = r.default_shell->empty() ? std::nullopt : r.default_shell;
    p.updated_at = to_timestamp(std::chrono::system_clock::now());
    if (auto ok = store.put_project(p); !ok) return x.fail(ok.error().report());
    x.reply(m::ProjectUpdated{p});
    others_project_list(x);
}

void remove(Exchange& x, const rq::DeleteProject& r) {
    auto removed = x.context().store.delete_project(r.project_id);
    if (!removed) return x.fail(removed.error().report());
    if (!*removed && sent_to_holder(x, r)) return;
    if (!*removed) return x.fail(fmt::format("project {} not found", r.project_id.to_string()));
    x.context().watches.forget(r.project_id);
    x.reply(m::ProjectDeleted{r.project_id});
    others_project_list(x);
}

}  // namespace

Result<wire::Project> find_project(DaemonContext& context, const Uuid& id) {
    VESK_TRY(auto found, context.store.project(id));
    if (!found) return fail(fmt::format("project {} not found", id.to_string()));
    return std::move(*found);
}

std::vector<Route> project_routes() {
    return {
        on_worker<rq::CreateProject, create>(),
        on_worker<rq::ListProjects, list>(),
        on_worker<rq::UpdateProject, update>(),
        on_worker<rq::DeleteProject, remove>(),
    };
}

}  // namespace vesk::daemon
