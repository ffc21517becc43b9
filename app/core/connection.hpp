#pragma once
// The app's daemon connection below the commands: the `auth` handshake, the
// writer task with its two send queues, the connection race, and private
// one-request connections.
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/profiles.hpp"
#include "app/core/runtime.hpp"
#include "app/core/transport.hpp"
#include "util/error.hpp"
#include "wire/client_message.hpp"
#include "wire/server_message.hpp"

namespace vesk::app {

inline constexpr std::string_view app_platform = "linux-x64";
inline constexpr std::string_view writer_gone_text = "ws writer task gone";
inline constexpr std::string_view no_room_text = "timed out waiting for room in the send queue";

// A socket that has passed `auth`, with what the daemon said about itself.
struct AuthenticatedConnection {
    std::shared_ptr<WsSocket> socket;
    std::optional<std::string> daemon_version;
    std::optional<std::string> platform;
    std::optional<std::string> peer_token;
    std::optional<std::string> cluster_token;
    std::optional<std::string> connection_id;
    bool adoption_mode = false;
    bool tls_used = false;
    bool tunnel = false;  // through the relay tunnel (never TLS by this flag)
};

// Why a connection attempt failed; a redirect carries the leader's address
// as the daemon sent it ("redirected to leader at {}").
struct ConnectFailure {
    Error error;
    std::optional<std::string> leader_address;
};

using ConnectOutcome = std::expected<AuthenticatedConnection, ConnectFailure>;

// Sends `auth` and reads the one answer, each step within its limit.
Task<ConnectOutcome> authenticate(std::shared_ptr<WsSocket> socket, std::optional<std::string> client_name,
                                  std::string token, bool prefer_leader, const ConnectionTimes& times);

struct DirectTarget {
    std::string host;
    std::uint16_t port = 0;
    bool use_tls = false;
};

// Opens the WebSocket and authenticates; `log_preference` writes the
// "ws: connecting (with redirect, ...)" line of the leader-aware paths.
Task<ConnectOutcome> connect_and_authenticate(DirectTarget target, std::string token,
                                              std::optional<std::string> client_name, bool prefer_leader,
                                              bool log_preference, const ConnectionTimes& times);

// Any address of a profile or the front end: relay tunnel addresses
// ("iroh:" or "tunnel:" and an id) go through the relay (`relay_url`, else
// the default relay), any other to the daemon's WebSocket.
Task<ConnectOutcome> connect_target(std::string address, std::string token, std::optional<std::string> client_name,
                                    bool use_tls, const ConnectionTimes& times,
                                    std::optional<std::string> relay_url = std::nullopt);

bool is_tunnel_address(std::string_view address);
// The endpoint id text of a tunnel address; none for any other.
std::optional<std::string_view> tunnel_endpoint_text(std::string_view address);

// The relay of a tunnel address among a connect request's tunnel endpoints:
// that of the first entry whose id is the address's id (byte for byte) and
// that has a relay URL; none for a direct address.
std::optional<std::string> relay_url_for(std::string_view address, const std::vector<IrohNodeArg>& nodes);

// The relay of a tunnel address among the saved profiles (those named
// `profile_name`, every one when none is named): the first node entry with
// the address's endpoint id decides, with its relay URL or none.
std::optional<std::string> saved_relay_url(std::string_view address, const std::vector<ConnectionProfile>& profiles,
                                           const std::optional<std::string>& profile_name);

// ---- the writer ----

enum class SendQueue { priority, normal };

inline constexpr std::size_t priority_queue_capacity = 64;
inline constexpr std::size_t normal_queue_capacity = 256;

struct WriterQueues;

// The sending ends of one connection's two queues, shared by everyone who
// sends; when the last one goes, the writer task ends.
class WsWriter {
public:
    explicit WsWriter(std::shared_ptr<WriterQueues> queues) : queues_(std::move(queues)) {}
    ~WsWriter();
    WsWriter(const WsWriter&) = delete;
    WsWriter& operator=(const WsWriter&) = delete;

    // Queued (waiting for room while the queue is full, first come first
    // served), not yet written; "ws writer task gone" once the writer ended.
    // With `room_limit`, a sender still waiting for room after it gives up
    // with "timed out waiting for room in the send queue".
    Task<Status> enqueue(SendQueue queue, WsMessage message, std::optional<Millis> room_limit = std::nullopt);
    Task<Status> send_message(const wire::ClientMessage& m);
    Task<Status> send_priority_message(const wire::ClientMessage& m);

    std::size_t queued(SendQueue queue) const;

private:
    std::shared_ptr<WriterQueues> queues_;
};

struct SpawnedWriter {
    std::shared_ptr<WsWriter> writer;
    TaskHandle task;
};

// Starts the writer task that alone writes to `socket`: priority messages
// first, one message at a time, each flushed before the next.
SpawnedWriter spawn_writer(Executor executor, std::shared_ptr<WsSocket> socket,
                           const std::function<TaskHandle(Task<>)>& spawn);

// ---- the race ----

struct RaceTarget {
    bool tunnel = false;
    std::string address;  // direct: the address text; tunnel: the endpoint id
    std::optional<std::string> relay_url;
    bool fallback = false;
};

struct RaceWinner {
    std::string label;
    AuthenticatedConnection connection;
};

struct RaceRequest {
    std::vector<RaceTarget> targets;
    std::string token;
    std::optional<std::string> client_name;
    bool use_tls = false;
    bool prefer_leader = true;
};

// A candidate as the race plans it, before anything is opened.
struct PlannedCandidate {
    std::string label;
    Millis start_delay{0};
};

// Step one of the race: de-duplicated candidates with their start delays,
// and the lines of targets that could not be read.
struct RacePlan {
    std::vector<RaceTarget> candidates;  // tunnel ones first
    std::vector<PlannedCandidate> schedule;
    std::vector<std::string> tried;
    std::vector<std::string> seen_keys;
};
RacePlan plan_race(const std::vector<RaceTarget>& targets, const ConnectionTimes& times);

// Called when a candidate starts its attempt (after its delay), for tests.
using CandidateObserver = std::function<void(const std::string& label, bool prefer_leader)>;

// Races every candidate; the first that authenticates wins, the others are
// cancelled. Fails with "failed to connect to any cluster node.\nTried:\n..."
Task<Result<RaceWinner>> race_connect(RaceRequest request, const ConnectionTimes& times,
                                      CandidateObserver observer = {});

// The process-wide record of redirect targets that keep failing.
void record_redirect_failure(const std::string& address, Millis window);
void clear_redirect_failures(const std::string& address);
bool is_redirect_target_broken(const std::string& address, Millis window);

// ---- private connections ----

// The first message that is not one of the pushes a daemon sends unasked;
// none when the connection ended.
Task<Result<std::optional<wire::ServerMessage>>> recv_response(WsSocket& socket);

// recv_response within `limit`: "timed out waiting for the daemon's reply".
Task<Result<std::optional<wire::ServerMessage>>> recv_response_within(std::shared_ptr<WsSocket> socket, Millis limit);

}  // namespace vesk::app
