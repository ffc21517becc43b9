#pragma once
// A named program with arguments that a node offers to start as a terminal
// session.

#include <string>
#include <vector>

#include "wire/codec.hpp"

namespace vesk::wire {

struct NodeCommand {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    bool enabled = true;  // a command is offered unless the daemon says otherwise

    bool operator==(const NodeCommand&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::NodeCommand);
