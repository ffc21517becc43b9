#include "wire/records/client_notice.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(ClientNotice, "ClientNotice",
                   field<&ClientNotice::level>("level"),
                   field<&ClientNotice::code>("code"),
                   field<&ClientNotice::message>("message"),
                   field<&ClientNotice::detail>("detail", optional_defaulted),
                   field<&ClientNotice::session_id>("session_id", optional_defaulted));

VESK_WIRE_DESCRIBE(ConnectedClientInfo, "ConnectedClientInfo",
                   field<&ConnectedClientInfo::connection_id>("connection_id"),
                   field<&ConnectedClientInfo::kind>("kind", optional_defaulted),
                   field<&ConnectedClientInfo::name>("name", optional_defaulted),
                   field<&ConnectedClientInfo::peer>("peer"),
                   field<&ConnectedClientInfo::connected_at>("connected_at"));

VESK_WIRE_DEFINE(vesk::wire::ClientNotice);
VESK_WIRE_DEFINE(vesk::wire::ConnectedClientInfo);
