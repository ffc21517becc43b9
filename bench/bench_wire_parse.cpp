// Typed parse throughput of representative daemon frames, beside a plain
// Boost.JSON document parse of the same texts (the reference), both warmed,
// alternating in batches of processor time; the medians are printed as "name value unit"
// lines, and the ratio (ours over Boost.JSON) with both figures beside it.

#include <boost/json.hpp>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "wire/messages/cluster.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/client_message.hpp"
#include "wire/requests/sessions.hpp"
#include "wire/server_message.hpp"

namespace {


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

// One timed batch: the frames parsed over and over for at least
// `batch_seconds` of processor time, in MB/s of frame text.
constexpr double batch_seconds = 0.15;
// Batches per side; the sides alternate, so a change of load strikes both.
constexpr int batches = 9;

// The processor time of this thread: on a loaded machine the time others
// take from it is not counted on either side.
double thread_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

template <class Fn>
double megabytes_per_second(const std::vector<std::string>& frames, Fn&& parse) {
    std::size_t bytes = 0;
    for (const auto& f : frames) bytes += f.size();
    std::size_t rounds = 0;
    double start = thread_seconds();
    double elapsed = 0;
    do {
        for (const auto& f : frames) parse(f);
        ++rounds;
        elapsed = thread_seconds() - start;
    } while (elapsed < batch_seconds);
    return static_cast<double>(bytes * rounds) / elapsed / 1e6;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// Which side runs: both (the figures), or one alone (for a profiler).
enum class Side { both, vesk, boost_json };

struct Options {
    Side side = Side::both;
    std::string only;  // one frame set by name; empty: all
};

// Our typed read (the described records built) against Boost.JSON's
// document parse (the tree built), of the same bytes; each result is
// dropped inside the loop on both sides.
template <class Parse>
void measure(const Options& o, const char* name, const std::vector<std::string>& frames, Parse parse) {
    if (!o.only.empty() && o.only != name) return;
    std::size_t failures = 0;
    auto ours = [&] {
        return megabytes_per_second(frames, [&](const std::string& f) {
            if (!parse(f)) ++failures;
        });
    };
    auto reference = [&] {
        return megabytes_per_second(frames, [&](const std::string& f) {
            boost::system::error_code ec;
            auto v = boost::json::parse(f, ec);
            if (ec) ++failures;
        });
    };
    if (o.side != Side::both) {
        for (int i = 0; i < batches * 4; ++i) o.side == Side::vesk ? ours() : reference();
        return;
    }
    ours();  // warm-up: caches, allocator pools, the lazily built tables
    reference();
    std::vector<double> a, b;
    for (int i = 0; i < batches; ++i) {
        a.push_back(ours());
        b.push_back(reference());
    }
    double va = median(a), vb = median(b);
    std::printf("%s_vesk %.1f MB/s\n", name, va);
    std::printf("%s_boost_json %.1f MB/s\n", name, vb);
    std::printf("%s_ratio %.2f x (vesk %.1f MB/s, boost_json %.1f MB/s)\n", name, va / vb, va, vb);
    if (failures) std::printf("%s_failures %zu count\n", name, failures);
}

}  // namespace

// bench_wire_parse [--vesk-only|--boost-only] [SET]: by default every set,
// both sides, medians and ratios.
int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--vesk-only") o.side = Side::vesk;
        else if (a == "--boost-only") o.side = Side::boost_json;
        else o.only = a;
    }
    auto server = [](const std::string& f) { return vesk::wire::parse_server_message(f).has_value(); };
    auto client = [](const std::string& f) { return vesk::wire::parse_client_message(f).has_value(); };
    std::printf("wire_parse_load_average %s (1 5 15 min)\n", load_average().c_str());
    measure(o, "session_list_500", {session_list(500)}, server);
    measure(o, "small_messages", small_messages(1000), server);
    measure(o, "cluster_status", {cluster_status()}, server);
    measure(o, "client_requests", client_requests(1000), client);
    std::printf("wire_parse_load_average_end %s (1 5 15 min)\n", load_average().c_str());
}
