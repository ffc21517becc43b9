#pragma once
// ServerMessage kinds with the daemon's projects and notifications. Tables in
// wire/messages/projects.cpp.

#include <cstdint>
#include <vector>

#include "util/uuid.hpp"
#include "wire/records/notification_record.hpp"
#include "wire/records/project.hpp"
#include "wire/server_message.hpp"

namespace vesk::wire::msg {

// `project_created`: the answer to `create_project`.
struct ProjectCreated {
    static constexpr ServerKind kind = ServerKind::ProjectCreated;
    Project project;
    bool operator==(const ProjectCreated&) const = default;
};

// `project_list`: the answer to `list_projects`, in the daemon's order.
struct ProjectList {
    static constexpr ServerKind kind = ServerKind::ProjectList;
    std::vector<Project> projects;
    bool operator==(const ProjectList&) const = default;
};

// `project_updated`: the answer to `update_project`.
struct ProjectUpdated {
    static constexpr ServerKind kind = ServerKind::ProjectUpdated;
    Project project;
    bool operator==(const ProjectUpdated&) const = default;
};

// `project_deleted`: the answer to `delete_project`.
struct ProjectDeleted {
    static constexpr ServerKind kind = ServerKind::ProjectDeleted;
    Uuid project_id;
    bool operator==(const ProjectDeleted&) const = default;
};

// `notifications`: the kept notifications, the daemon's clock and how many
// clients are connected.
struct Notifications {
    static constexpr ServerKind kind = ServerKind::Notifications;
    std::vector<NotificationRecord> items;
    std::int64_t now_ms = 0;
    std::uint32_t active_clients = 0;
    bool operator==(const Notifications&) const = default;
};

}  // namespace vesk::wire::msg
