#include "daemon/cluster/cluster_lists.hpp"

#include <set>

#include "daemon/cluster/cluster_service.hpp"
#include "daemon/store.hpp"
#include "daemon/tasks.hpp"
#include "wire/client_message.hpp"
#include "wire/messages/projects.hpp"
#include "wire/messages/tasks.hpp"
#include "wire/requests/projects.hpp"
#include "wire/requests/tasks.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon::cluster {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;

constexpr const char* tasks_name = "tasks";
constexpr const char* projects_name = "projects";

template <class Request, class Answer>
std::vector<std::pair<std::string, Answer>> answers_of(const ClusterService& cluster, const char* name) {
    std::vector<std::pair<std::string, Answer>> out;
    auto kind = std::string(wire::wire_name(Answer::kind));
    for (auto& peer : cluster.peer_lists(name, wire::serialize_client_message(Request{}), kind)) {
        auto parsed = wire::parse_server_message(peer.text);
        if (!parsed || !parsed->template get<Answer>()) continue;
        out.emplace_back(peer.node_id, std::move(*parsed->template get<Answer>()));
    }
    return out;
}

// Each item once: a task in the middle of a move may be on two lists.
template <class Item>
void add_new(std::vector<Item>& to, std::set<Uuid>& seen, std::vector<Item> items) {
    for (auto& item : items) {
        if (seen.insert(item.id).second) to.push_back(std::move(item));
    }
}

bool alone(const ClusterService* cluster) { return !cluster || !cluster->clustered(); }

}  // namespace

std::vector<wire::Task> cluster_tasks(const ClusterService* cluster, std::vector<wire::Task> own) {
    if (alone(cluster)) return own;
    std::set<Uuid> seen;
    std::vector<wire::Task> out;
    add_new(out, seen, std::move(own));
    for (auto& [node, answer] : answers_of<rq::ListTasks, m::TaskList>(*cluster, tasks_name)) {
        // A task names its node, so that what the app asks of it goes there.
        for (auto& t : answer.tasks) {
            if (!t.node_id) t.node_id = Uuid::parse(node) ? std::optional<Uuid>(*Uuid::parse(node)) : std::nullopt;
        }
        add_new(out, seen, std::move(answer.tasks));
    }
    return out;
}

std::vector<wire::Project> cluster_projects(const ClusterService* cluster, std::vector<wire::Project> own) {
    if (alone(cluster)) return own;
    std::set<Uuid> seen;
    std::vector<wire::Project> out;
    add_new(out, seen, std::move(own));
    for (auto& [node, answer] : answers_of<rq::ListProjects, m::ProjectList>(*cluster, projects_name)) {
        add_new(out, seen, std::move(answer.projects));
    }
    return out;
}

std::optional<std::string> holder_of_project(const ClusterService& cluster, const Uuid& id) {
    for (const auto& [node, answer] : answers_of<rq::ListProjects, m::ProjectList>(cluster, projects_name)) {
        for (const auto& p : answer.projects) {
            if (p.id == id) return node;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> own_lists(Store& store, const TaskScheduler& tasks) {
    std::vector<std::pair<std::string, std::string>> out;
    tasks.list([&](const std::vector<wire::Task>& all) {
        out.emplace_back(tasks_name, wire::write_server_message(m::TaskList{all}));
    });
    if (auto projects = store.projects()) {
        out.emplace_back(projects_name, wire::write_server_message(m::ProjectList{std::move(*projects)}));
    }
    return out;
}

}  // namespace vesk::daemon::cluster
