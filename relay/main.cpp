// vesk-relay: forwards tunnel packets between endpoints that proved their ids.
//   vesk-relay --cert FILE --key FILE [--listen HOST:PORT] [--max-connections N]
//              [--max-unproved-per-address N] [--max-proved-per-address N]
//              [--bytes-per-second N] [--burst-bytes N] [--queue-bytes N] [--idle-seconds N]
#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>

#include <fmt/format.h>

#include "relay/relay_server.hpp"
#include "util/descriptors.hpp"
#include "util/host_port.hpp"
#include "util/log.hpp"

namespace {

constexpr const char* usage =
    "usage: vesk-relay --cert FILE --key FILE [--listen HOST:PORT] [--max-connections N]\n"
    "                  [--max-unproved-per-address N] [--max-proved-per-address N]\n"
    "                  [--bytes-per-second N] [--burst-bytes N] [--queue-bytes N] [--idle-seconds N]\n";

bool read_count(const std::string& text, std::size_t& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 15) return false;
    out = std::stoull(text);
    return out > 0;
}

}  // namespace

int main(int argc, char** argv) {
    vesk::relay::RelayOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) {
            std::cerr << usage;
            return 2;
        }
        std::string value = argv[++i];
        bool ok = true;
        if (arg == "--cert") options.cert = value;
        else if (arg == "--key") options.key = value;
        else if (arg == "--listen") {
            auto hp = vesk::parse_daemon_address(value);
            ok = hp.has_value();
            if (ok) {
                options.bind = hp->host.starts_with('[') ? hp->host.substr(1, hp->host.size() - 2) : hp->host;
                options.port = hp->port;
            }
        } else if (arg == "--max-connections") ok = read_count(value, options.max_connections);
        else if (arg == "--bytes-per-second") ok = read_count(value, options.bytes_per_second_per_endpoint);
        else if (arg == "--burst-bytes") ok = read_count(value, options.burst_bytes_per_endpoint);
        else if (arg == "--max-unproved-per-address") ok = read_count(value, options.max_unproved_per_address);
        else if (arg == "--max-proved-per-address") ok = read_count(value, options.max_proved_per_address);
        else if (arg == "--queue-bytes") ok = read_count(value, options.queue_bytes_per_endpoint);
        else if (arg == "--idle-seconds") {
            std::size_t seconds = 0;
            ok = read_count(value, seconds) && seconds <= 7 * 24 * 3600;
            options.idle_timeout = std::chrono::seconds(seconds);
        }
        else ok = false;
        if (!ok) {
            std::cerr << fmt::format("vesk-relay: invalid argument {} {}\n", arg, value) << usage;
            return 2;
        }
    }
    if (options.cert.empty() || options.key.empty()) {
        std::cerr << usage;
        return 2;
    }
    vesk::log::init_stderr(spdlog::level::info);
    // Every connection is a descriptor: take all the hard limit allows.
    if (auto raised = vesk::raise_descriptor_limit()) {
        vesk::log::get("vesk::relay")->info("descriptor limit raised from {} to {}", raised->before, raised->after);
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    auto relay = vesk::relay::RelayServer::start(options);
    if (!relay) {
        std::cerr << "vesk-relay: " << relay.error().report() << "\n";
        return 1;
    }
    std::cout << fmt::format("listening on {}:{}", options.bind, (*relay)->port()) << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
    (*relay)->stop();
    return 0;
}
