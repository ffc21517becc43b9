#pragma once
// This daemon announced on the local networks as "_vesk._tcp.local." while
// it runs. Where the system runs Avahi, through it (`avahi-publish`, run as
// a supervised child), so that the machine's one responder owns its names.
// Where `avahi-publish` is missing or ends (no Avahi daemon runs), the
// daemon answers mDNS queries itself (`discovery/mdns.hpp`) until it stops;
// when even that cannot start it says so in its log and tries again now and
// then.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vesk::daemon::cluster {

// How long an announcer waits before it tries again after neither Avahi nor
// its own responder could announce it.
inline constexpr auto announce_retry_delay = std::chrono::seconds(30);

struct Announcement {
    std::string name;     // the service's instance name: the node's name
    std::uint16_t port = 0;
    std::string node_id;  // TXT "node_id", read by the browsers
    // Set when the daemon listens on one IPv4 address: announced on that
    // address's interface only (by our own responder, since Avahi would
    // announce it on every interface).
    std::optional<std::string> only_address;
};

// Where a daemon listening on `bind` is announced.
struct AnnounceScope {
    bool announced = false;                   // not when only loopback reaches it
    std::optional<std::string> only_address;  // none for every interface
};
AnnounceScope announce_scope(std::string_view bind);

// The `avahi-publish` command line of an announcement.
std::vector<std::string> avahi_publish_command(const Announcement& a);

class Announcer {
public:
    explicit Announcer(Announcement announcement);
    ~Announcer();
    Announcer(const Announcer&) = delete;
    Announcer& operator=(const Announcer&) = delete;

private:
    void run(std::stop_token stop);
    // Avahi's announcement until it ends; false when it ended of itself.
    bool publish_through_avahi(std::stop_token stop);
    // Our own responder until the daemon stops; false when it cannot start.
    bool answer_ourselves(std::stop_token stop);

    Announcement announcement_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_;
};

}  // namespace vesk::daemon::cluster
