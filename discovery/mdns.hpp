#pragma once
// Multicast DNS service discovery of our own, on 224.0.0.251 port 5353: a
// browser that asks for service types and gathers the services that answer,
// and a responder that answers for one service of this machine. Both share
// the port with any other responder of the machine (Avahi's included).
//
// The browser asks from a port of its own (a "one-shot" query): every
// responder answers it straight back, so it needs neither port 5353 nor the
// agreement of another responder bound there.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discovery/mdns_message.hpp"
#include "util/error.hpp"

namespace vesk::discovery::mdns {

constexpr std::uint16_t port = 5353;
constexpr const char* group = "224.0.0.251";
constexpr const char* vesk_service = "_vesk._tcp.local.";
constexpr const char* tormil_service = "_tormil._tcp.local.";

// One service as its records resolve it.
struct ResolvedService {
    Name type;
    Name instance;
    Name host;                           // the SRV target
    std::uint16_t port = 0;
    std::vector<std::string> addresses;  // IPv4 and IPv6 in standard form
    Txt txt;
};

// Sends the queries for `types` (again after 1 s and then each 2 s) and
// gathers the services that answer until `deadline`, or earlier once
// `enough` says so. Services come by type in the order of `types`, in each
// the order they were first named. Fails only when no socket can be made.
using Enough = std::function<bool(const std::vector<ResolvedService>&)>;
Result<std::vector<ResolvedService>> browse(const std::vector<Name>& types, std::chrono::steady_clock::time_point deadline,
                                            const Enough& enough = {});

// What a responder answers for.
struct Service {
    std::string instance;  // the instance label: this node's name
    std::uint16_t port = 0;
    Txt txt;               // e.g. {"node_id=…"}
    // Set when the service listens on one IPv4 address only: announced and
    // answered on that address's interface alone.
    std::optional<std::string> only_address;
};

// How long others may keep our records (RFC 6762's usual values).
constexpr std::uint32_t host_record_ttl = 120;
constexpr std::uint32_t service_record_ttl = 4500;

// Answers queries for `_vesk._tcp.local.` with this machine's service while
// it lives: announced when it starts, goodbye (TTL 0) when it goes. Runs its
// own thread.
class Responder {
public:
    static Result<std::unique_ptr<Responder>> start(Service service);
    virtual ~Responder() = default;
    // The names it answers for.
    virtual const Name& instance_name() const = 0;
    virtual const Name& host_name() const = 0;
};

}  // namespace vesk::discovery::mdns
