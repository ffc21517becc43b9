// Typed parse throughput of representative daemon frames, beside a plain
// Boost.JSON DOM parse of the same texts (the reference).
// Prints "name value unit" lines; the ratio is ours over Boost.JSON.

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "wire/messages/cluster.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/client_message.hpp"
#include "wire/requests/sessions.hpp"
#include "wire/server_message.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double min_seconds = 0.5;  // each measurement runs at least this long

std::string uuid_text(int i) { return fmt::format("00112233-4455-6677-8899-{:012x}", i); }

// The sample of `T` whose written form is longest: the one with most fields set.
template <class T, class Wrap>
T fullest_sample(Wrap wrap) {
    auto samples = vesk::wire::Codec<T>::samples();
    std::size_t best = 0, best_size = 0;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        auto size = vesk::wire::write_server_message(wrap(samples[i])).size();
        if (size > best_size) best = i, best_size = size;
    }
    return samples[best];
}

// Frames are written by our own writer from described values, so they are
// what a daemon really sends and every one of them parses.
std::string session_list(int sessions) {
    auto sample = fullest_sample<vesk::wire::SessionInfo>(
        [](const auto& s) { return vesk::wire::msg::SessionList{{s}}; });
    vesk::wire::msg::SessionList list;
    for (int i = 0; i < sessions; ++i) {
        sample.id = vesk::Uuid::parse(uuid_text(i)).value();
        list.sessions.push_back(sample);
    }
    return vesk::wire::write_server_message(list);
}

std::string cluster_status() {
    auto cluster = fullest_sample<vesk::wire::ClusterInfo>(
        [](const auto& c) { return vesk::wire::msg::ClusterStatus{c}; });
    if (!cluster.peers.empty()) {
        auto peer = cluster.peers.front();
        cluster.peers.clear();
        for (int i = 0; i < 16; ++i) cluster.peers.push_back(peer);
    }
    return vesk::wire::write_server_message(vesk::wire::msg::ClusterStatus{cluster});
}

std::vector<std::string> small_messages(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(fmt::format(R"({{"type":"output","session_id":"{}","seq":{},"data":"line {} of output\r\n"}})",
                                  uuid_text(i % 7), i, i));
    return out;
}

// What a client sends most: keystrokes, resizes and subscriptions.
std::vector<std::string> client_requests(int n) {
    namespace rq = vesk::wire::req;
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) {
        auto id = vesk::Uuid::parse(uuid_text(i % 7)).value();
        switch (i % 3) {
            case 0: out.push_back(vesk::wire::serialize_client_message(rq::SendPtyInput{id, "ls -la\r", std::nullopt})); break;
            case 1: out.push_back(vesk::wire::serialize_client_message(rq::ResizePty{id, id, 40, 120, std::nullopt})); break;
            default: out.push_back(vesk::wire::serialize_client_message(rq::SubscribeOutput{id, std::uint64_t(i)})); break;
        }
    }
    return out;
}

template <class Fn>
double megabytes_per_second(const std::vector<std::string>& frames, Fn&& parse) {
    std::size_t bytes = 0;
    for (const auto& f : frames) bytes += f.size();
    std::size_t rounds = 0;
    auto start = Clock::now();
    double elapsed = 0;
    do {
        for (const auto& f : frames) parse(f);
        ++rounds;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    } while (elapsed < min_seconds);
    return static_cast<double>(bytes * rounds) / elapsed / 1e6;
}

template <class Parse>
void measure(const char* name, const std::vector<std::string>& frames, Parse parse) {
    std::size_t failures = 0;
    double ours = megabytes_per_second(frames, [&](const std::string& f) {
        if (!parse(f)) ++failures;
    });
    double reference = megabytes_per_second(frames, [&](const std::string& f) {
        boost::system::error_code ec;
        auto v = boost::json::parse(f, ec);
        if (ec) ++failures;
    });
    std::printf("%s_vesk %.1f MB/s\n", name, ours);
    std::printf("%s_boost_json %.1f MB/s\n", name, reference);
    std::printf("%s_ratio %.2f x\n", name, ours / reference);
    if (failures) std::printf("%s_failures %zu count\n", name, failures);
}

}  // namespace

int main() {
    auto server = [](const std::string& f) { return vesk::wire::parse_server_message(f).has_value(); };
    auto client = [](const std::string& f) { return vesk::wire::parse_client_message(f).has_value(); };
    measure("session_list_500", {session_list(500)}, server);
    measure("small_messages", small_messages(1000), server);
    measure("cluster_status", {cluster_status()}, server);
    measure("client_requests", client_requests(1000), client);
}
