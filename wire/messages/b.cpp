// ServerMessage kinds of group B: bodies are added here as their issue
// describes them (see wire/README.md, "Adding a server message kind").

#include "wire/messages/groups.hpp"

namespace vesk::wire::messages {

void add_group_b(BodyTable<ServerKind>&) {}

}  // namespace vesk::wire::messages
