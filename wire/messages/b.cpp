// ServerMessage kinds of group B: bodies are added here as their issue
// describes them (see wire/README.md, "Adding a server message kind").

#include "wire/messages/groups.hpp"

namespace vesk::wire::messages {

void add_session_history(BodyTable<ServerKind>& t);  // session_history.cpp

void add_group_b(BodyTable<ServerKind>& t) {
    add_session_history(t);
    add_group_b_chats(t);
}

}  // namespace vesk::wire::messages
