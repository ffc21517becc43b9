#pragma once
// One function per group of ServerMessage kinds; each fills the rows of its
// kinds in wire/messages/<group>.cpp.

#include "wire/body_table.hpp"
#include "wire/server_message.hpp"

namespace vesk::wire::messages {

void add_core(BodyTable<ServerKind>& t);     // core.cpp: kinds without fields and the worked examples
void add_group_a(BodyTable<ServerKind>& t);  // a.cpp: auth, chats, node commands, teams, files, git, fs ...
void add_group_b(BodyTable<ServerKind>& t);  // b.cpp: session histories and logs, then the parts below
void add_group_b_chats(BodyTable<ServerKind>& t);        // b_chats.cpp: chats, their context and history, MCP servers
void add_group_b_acks(BodyTable<ServerKind>& t);         // b_acks.cpp: leader change, session-file and fs acknowledgements
void add_group_b_notes(BodyTable<ServerKind>& t);        // b_notes.cpp: notes, their settings and sync, OpenRouter settings
void add_group_b_ssh(BodyTable<ServerKind>& t);          // b_ssh.cpp: SSH connections, credentials, errors
void add_group_b_agent_files(BodyTable<ServerKind>& t);  // b_agent_files.cpp: agent documents and assets
void add_group_c(BodyTable<ServerKind>& t);  // c.cpp: sessions, cluster, errors, projects, tasks, updates ...

}  // namespace vesk::wire::messages
