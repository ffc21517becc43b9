#pragma once
// An advisory the daemon pushes to a client at any time, and the clients
// connected to a daemon.

#include <cstdint>
#include <optional>
#include <string>

#include "wire/codec.hpp"
#include "wire/enums.hpp"
#include "wire/tagged.hpp"
#include "wire/types.hpp"

namespace vesk::wire {

struct ClientNotice {
    ClientNoticeLevel level{};
    ClientNoticeCode code{};
    std::string message;
    std::optional<std::string> detail;
    std::optional<Uuid> session_id;

    bool operator==(const ClientNotice&) const = default;
};

struct ConnectedClientInfo {
    std::string connection_id;  // what `vesk logs app --client` takes
    std::optional<ClientKind> kind;
    std::optional<std::string> name;
    std::string peer;
    std::int64_t connected_at = 0;  // on the daemon's own time scale

    bool operator==(const ConnectedClientInfo&) const = default;
};

}  // namespace vesk::wire

VESK_WIRE_DECLARE(vesk::wire::ClientNotice);
VESK_WIRE_DECLARE(vesk::wire::ConnectedClientInfo);
