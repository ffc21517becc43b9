#pragma once
// The parts of group A, one function per file of wire/messages/a_*.cpp;
// add_group_a (wire/messages/a.cpp) calls them all.

#include "wire/body_table.hpp"
#include "wire/server_message.hpp"

namespace vesk::wire::messages {

void add_group_a_chats(BodyTable<ServerKind>& t);         // auth, chats, models
void add_group_a_sessions(BodyTable<ServerKind>& t);      // kinds that carry a SessionInfo
void add_group_a_teams(BodyTable<ServerKind>& t);         // teams, workers, coordination, wait, inbox
void add_group_a_inventory(BodyTable<ServerKind>& t);     // processes, addresses, users, discovery
void add_group_a_project_files(BodyTable<ServerKind>& t); // project files and their acknowledgements
void add_group_a_fs(BodyTable<ServerKind>& t);            // node file-system listings and contents
void add_group_a_git(BodyTable<ServerKind>& t);           // git and worktrees

}  // namespace vesk::wire::messages
