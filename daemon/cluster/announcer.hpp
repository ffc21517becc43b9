#pragma once
// This daemon announced on the local networks as "_vesk._tcp.local." through
// the system's mDNS service (Avahi's `avahi-publish`, run as a supervised
// child while the daemon runs). Where no Avahi runs the program is missing
// or ends at once: the daemon says so in its log, is not announced, and
// tries again now and then (Avahi may start later).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vesk::daemon::cluster {

// How long an announcer waits before it tries again after Avahi refused.
inline constexpr auto announce_retry_delay = std::chrono::seconds(30);

struct Announcement {
    std::string name;     // the service's instance name: the node's name
    std::uint16_t port = 0;
    std::string node_id;  // TXT "node_id", read by the browsers
};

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

    Announcement announcement_;
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::jthread thread_;
};

}  // namespace vesk::daemon::cluster
