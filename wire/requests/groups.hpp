#pragma once
// One function per group of ClientMessage kinds; each fills the rows of its
// kinds in wire/requests/<group>.cpp.

#include "wire/body_table.hpp"
#include "wire/client_message.hpp"

namespace vesk::wire::requests {

void add_sessions(BodyTable<RequestKind>& t);  // sessions.cpp: sessions and terminals
void add_chats(BodyTable<RequestKind>& t);     // chats.cpp
void add_projects(BodyTable<RequestKind>& t);  // projects.cpp: directories, projects, files, git, worktrees
void add_tasks(BodyTable<RequestKind>& t);     // tasks.cpp: tasks, notifications, task moves
void add_teams(BodyTable<RequestKind>& t);     // teams.cpp: teams and workers
void add_cluster(BodyTable<RequestKind>& t);   // cluster.cpp: cluster, nodes, logs, updates, artifacts
void add_notes(BodyTable<RequestKind>& t);     // notes.cpp: notes and model-provider settings
void add_files(BodyTable<RequestKind>& t);     // files.cpp: node file system, SSH, agent docs and assets

}  // namespace vesk::wire::requests
