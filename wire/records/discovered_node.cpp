#include "wire/records/discovered_node.hpp"

#include "wire/engine.hpp"

using R = vesk::wire::DiscoveredNode;
using namespace vesk::wire;

VESK_WIRE_DESCRIBE(R, "DiscoveredNode",
                   field<&R::address>("address"),
                   field<&R::hostname>("hostname", optional_defaulted, flag::none, "tailscale_hostname"),
                   field<&R::reachable>("reachable", defaulted),
                   field<&R::is_vesk_daemon>("is_vesk_daemon", defaulted, flag::none, "is_kqd"),
                   field<&R::daemon_version>("daemon_version", optional_defaulted),
                   field<&R::display_name>("display_name", optional_defaulted),
                   field<&R::source>("source", optional_defaulted));

VESK_WIRE_DEFINE(vesk::wire::DiscoveredNode);
