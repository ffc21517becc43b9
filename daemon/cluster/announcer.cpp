#include "daemon/cluster/announcer.hpp"

#include <boost/asio/ip/address.hpp>

#include "discovery/mdns.hpp"
#include "platform/run.hpp"
#include "util/log.hpp"
#include "util/threads.hpp"

namespace vesk::daemon::cluster {
namespace {

const auto& logger() {
    static auto l = log::get("veskd::mdns");
    return l;
}

constexpr const char* service_type = "_vesk._tcp";

}  // namespace

std::vector<std::string> avahi_publish_command(const Announcement& a) {
    return {"avahi-publish", "--service", a.name, service_type, std::to_string(a.port), "node_id=" + a.node_id};
}

AnnounceScope announce_scope(std::string_view bind) {
    if (bind == "localhost") return {};
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(bind, ec);
    // Every address, or a name the server resolves: announced as always.
    if (ec || address.is_unspecified()) return {.announced = true};
    if (address.is_loopback()) return {};
    // Our responder gives IPv4 addresses only: one IPv6 address it cannot name.
    if (!address.is_v4()) return {};
    return {.announced = true, .only_address = address.to_string()};
}

Announcer::Announcer(Announcement announcement) : announcement_(std::move(announcement)) {
    thread_ = std::jthread([this](std::stop_token stop) {
        run_to_end([&] { run(stop); },
                   [](std::string_view what) { logger()->error("the announcer caught: {}", what); });
    });
}

Announcer::~Announcer() {
    thread_.request_stop();
    wake_.notify_all();
}

void Announcer::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        if (!announcement_.only_address && (publish_through_avahi(stop) || stop.stop_requested())) break;
        if (answer_ourselves(stop)) break;
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, stop, announce_retry_delay, [] { return false; });
    }
}

bool Announcer::publish_through_avahi(std::stop_token stop) {
    std::string said;
    auto outcome = platform::run_program({.argv = avahi_publish_command(announcement_),
                                          .max_output_bytes = 16 * 1024,
                                          .merge_stderr = true,
                                          .stop = stop,
                                          .on_line = [&said](bool, std::string_view line) {
                                              logger()->info("avahi-publish: {}", line);
                                              said = line;
                                          }});
    if (stop.stop_requested()) return true;
    if (!outcome) {
        logger()->info("not announced through Avahi: avahi-publish cannot run ({})", outcome.error().message());
    } else {
        logger()->info("not announced through Avahi: avahi-publish ended with status {}{}{}", outcome->exit_code.value_or(-1),
                       said.empty() ? "" : ": ", said);
    }
    return false;
}

bool Announcer::answer_ourselves(std::stop_token stop) {
    auto responder = discovery::mdns::Responder::start(
        {.instance = announcement_.name,
         .port = announcement_.port,
         .txt = {{"node_id=" + announcement_.node_id}},
         .only_address = announcement_.only_address});
    if (!responder) {
        logger()->info("not announced over mDNS: {}", responder.error().report());
        return false;
    }
    logger()->info("announced over mDNS as {} (answering queries ourselves)",
                   discovery::mdns::dotted((*responder)->instance_name()));
    std::unique_lock lock(mutex_);
    wake_.wait(lock, stop, [] { return false; });
    // The responder says goodbye as it goes.
    return true;
}

}  // namespace vesk::daemon::cluster
