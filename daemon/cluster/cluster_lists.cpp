#include "daemon/cluster/cluster_lists.hpp"

#include <set>

#include "daemon/cluster/cluster_service.hpp"
#include "daemon/store/store.hpp"
#include "daemon/tasks/tasks.hpp"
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

// Ours first, then the other nodes' in their order; `mark` gives an item
// the node it came from.
template <class Request, class Answer, class Item, class Mark>
std::vector<Item> merged(const ClusterService* cluster, std::vector<Item> own, const char* name,
                         std::vector<Item> Answer::*items, Mark mark) {
    if (!cluster || !cluster->clustered()) return own;
    std::set<Uuid> seen;
    std::vector<Item> out;
    add_new(out, seen, std::move(own));
    for (auto& [node, answer] : answers_of<Request, Answer>(*cluster, name)) {
        for (auto& item : answer.*items) mark(item, node);
        add_new(out, seen, std::move(answer.*items));
    }
    return out;
}

}  // namespace

std::vector<wire::Task> cluster_tasks(const ClusterService* cluster, std::vector<wire::Task> own) {
    // A task names its node, so that what the app asks of it goes there.
    return merged<rq::ListTasks, m::TaskList>(cluster, std::move(own), tasks_name, &m::TaskList::tasks,
                                              [](wire::Task& t, const std::string& node) {
                                                  if (!t.node_id) t.node_id = Uuid::parse(node).value_or(Uuid{});
                                              });
}

std::vector<wire::Project> cluster_projects(const ClusterService* cluster, std::vector<wire::Project> own) {
    return merged<rq::ListProjects, m::ProjectList>(cluster, std::move(own), projects_name, &m::ProjectList::projects,
                                                    [](wire::Project&, const std::string&) {});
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
