#pragma once
// One function per group of ServerMessage kinds; each fills the rows of its
// kinds in wire/messages/<group>.cpp.

#include "wire/body_table.hpp"
#include "wire/server_message.hpp"

namespace vesk::wire::messages {

void add_core(BodyTable<ServerKind>& t);     // core.cpp: kinds without fields and the worked examples
void add_group_a(BodyTable<ServerKind>& t);  // a.cpp: auth, chats, node commands, teams, files, git, fs ...
void add_group_b(BodyTable<ServerKind>& t);
void add_group_b_chats(BodyTable<ServerKind>& t);  // b_chats.cpp: chat update, context listing and file
  // b.cpp: chat details, histories, logs, notes, SSH, agent docs ...
void add_group_c(BodyTable<ServerKind>& t);  // c.cpp: sessions, cluster, errors, projects, tasks, updates ...

}  // namespace vesk::wire::messages
