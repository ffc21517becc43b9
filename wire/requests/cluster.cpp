// ClientMessage kinds of this group: bodies are added here as their issue
// describes them (see wire/README.md, "Adding a request kind").

#include "wire/requests/groups.hpp"

namespace vesk::wire::requests {

void add_cluster(BodyTable<RequestKind>&) {}

}  // namespace vesk::wire::requests
