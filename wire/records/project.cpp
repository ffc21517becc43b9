#include "wire/records/project.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(Project, "Project",
                   field<&Project::id>("id"),
                   field<&Project::name>("name"),
                   field<&Project::description>("description", optional_defaulted),
                   field<&Project::working_dir>("working_dir"),
                   field<&Project::created_at>("created_at"),
                   field<&Project::last_active>("last_active", optional_defaulted),
                   field<&Project::updated_at>("updated_at", defaulted),
                   field<&Project::node_id>("node_id", optional_defaulted),
                   field<&Project::run_as_users>("run_as_users", defaulted),
                   field<&Project::default_shell>("default_shell", optional_defaulted));

VESK_WIRE_DEFINE(vesk::wire::Project);
