// The strict reading of the profile records the front end sends (the
// `profile` argument of `save_profile`): the wire engine's rules and texts.
#include "app/core/profiles.hpp"
#include "wire/engine.hpp"

using namespace vesk::wire;
using vesk::app::ConnectionProfile;
using vesk::app::IrohNodeArg;
using vesk::app::NodeEntry;

VESK_WIRE_DESCRIBE(NodeEntry, "NodeEntry",
                   field<&NodeEntry::node_id>("node_id", defaulted),
                   field<&NodeEntry::display_name>("display_name", optional_defaulted),
                   field<&NodeEntry::address>("address"),
                   field<&NodeEntry::addresses>("addresses", defaulted),
                   field<&NodeEntry::iroh_endpoint_id>("iroh_endpoint_id", optional_defaulted),
                   field<&NodeEntry::iroh_relay_url>("iroh_relay_url", optional_defaulted));
VESK_WIRE_DEFINE(NodeEntry);

VESK_WIRE_DESCRIBE(ConnectionProfile, "ConnectionProfile",
                   field<&ConnectionProfile::name>("name"),
                   field<&ConnectionProfile::nodes>("nodes", defaulted),
                   field<&ConnectionProfile::addresses>("addresses", defaulted),
                   field<&ConnectionProfile::token>("token"),
                   field<&ConnectionProfile::is_default>("is_default"),
                   field<&ConnectionProfile::use_tls>("use_tls", defaulted),
                   field<&ConnectionProfile::updated_at>("updated_at", defaulted),
                   field<&ConnectionProfile::cluster_token>("cluster_token", optional_defaulted));
VESK_WIRE_DEFINE(ConnectionProfile);

VESK_WIRE_DESCRIBE(IrohNodeArg, "IrohNodeArg",
                   field<&IrohNodeArg::id>("id"),
                   field<&IrohNodeArg::relay_url>("relay_url", optional_defaulted));
VESK_WIRE_DEFINE(IrohNodeArg);
