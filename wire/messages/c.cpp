// ServerMessage kinds of group C: each topic file describes its kinds and
// adds their rows (see wire/README.md, "Adding a server message kind").

#include "wire/messages/c.hpp"

#include "wire/messages/groups.hpp"

namespace vesk::wire::messages {

void add_sessions(BodyTable<ServerKind>& t);          // sessions.cpp
void add_terminals(BodyTable<ServerKind>& t);         // terminals.cpp
void add_cluster(BodyTable<ServerKind>& t);           // cluster.cpp
void add_projects(BodyTable<ServerKind>& t);          // projects.cpp
void add_tasks(BodyTable<ServerKind>& t);             // tasks.cpp
void add_update_settings(BodyTable<ServerKind>& t);   // update_settings.cpp
void add_client_artifacts(BodyTable<ServerKind>& t);  // client_artifacts.cpp

void add_group_c(BodyTable<ServerKind>& t) {
    add_sessions(t);
    add_terminals(t);
    add_cluster(t);
    add_projects(t);
    add_tasks(t);
    add_update_settings(t);
    add_client_artifacts(t);
}

}  // namespace vesk::wire::messages
