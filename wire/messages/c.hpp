#pragma once
// ServerMessage kinds of group C, one header per topic:
//   sessions.hpp  sessions, terminals, resizes, completion, agent sessions
//   cluster.hpp   cluster, nodes, acknowledgements, errors, notices, directories
//   projects.hpp  projects and notifications
//   tasks.hpp     tasks, task runs and task moves
//   updates.hpp   update settings, cluster preferences, client artifacts

#include "wire/messages/cluster.hpp"
#include "wire/messages/projects.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/messages/tasks.hpp"
#include "wire/messages/updates.hpp"
