// ServerMessage kinds of group B, one topic per file (see groups.hpp).

#include "wire/messages/groups.hpp"

namespace vesk::wire::messages {

void add_session_history(BodyTable<ServerKind>& t);  // session_history.cpp

void add_group_b(BodyTable<ServerKind>& t) {
    add_session_history(t);
    add_group_b_chats(t);
    add_group_b_acks(t);
    add_group_b_notes(t);
    add_group_b_ssh(t);
    add_group_b_agent_files(t);
}

}  // namespace vesk::wire::messages
