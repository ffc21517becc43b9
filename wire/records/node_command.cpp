// Field table of the node command record.

#include "wire/records/node_command.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(NodeCommand, "NodeCommand",
                   field<&NodeCommand::name>("name"),
                   field<&NodeCommand::program>("program"),
                   field<&NodeCommand::args>("args", defaulted),
                   field<&NodeCommand::enabled>("enabled", defaulted));

VESK_WIRE_DEFINE(vesk::wire::NodeCommand);
