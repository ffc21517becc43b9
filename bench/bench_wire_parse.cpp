// Typed parse throughput of representative daemon frames, beside a plain
// Boost.JSON DOM parse of the same texts (the reference).
// Prints "name value unit" lines; the ratio is ours over Boost.JSON.

#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "wire/server_message.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double min_seconds = 0.5;  // each measurement runs at least this long

std::string uuid_text(int i) { return fmt::format("00112233-4455-6677-8899-{:012x}", i); }

std::string session_list(int sessions) {
    std::string s = R"({"type":"session_list","sessions":[)";
    for (int i = 0; i < sessions; ++i) {
        if (i) s += ',';
        s += fmt::format(
            R"({{"id":"{}","name":"session {}","mode":"pty","provider":null,"created_at":"2024-05-01T10:00:00Z",)"
            R"("working_dir":"/home/user/project/{}","tags":["a","b"],"attached_clients":{},"cols":120,"rows":40,)"
            R"("exit_code":null,"kind":{{"type":"shell","command":"bash","args":["-l"]}},"title":"x \"y\" \u00e9"}})",
            uuid_text(i), i, i, i % 3);
    }
    return s + "]}";
}

std::string cluster_status() {
    std::string s = R"({"type":"cluster_status","cluster":{"leader_id":")" + uuid_text(0) + R"(","nodes":[)";
    for (int i = 0; i < 16; ++i) {
        if (i) s += ',';
        s += fmt::format(R"({{"id":"{}","name":"node-{}","address":"10.0.0.{}:9178","role":null,"cpu":{}.5,)"
                         R"("memory_used":{},"sessions":{},"online":true,"version":"1.14.2"}})",
                         uuid_text(i), i, i, i * 3, 1000000000ull * i, i);
    }
    return s + "]}}";
}

std::vector<std::string> small_messages(int n) {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(fmt::format(R"({{"type":"output","session_id":"{}","seq":{},"data":"line {} of output\r\n"}})",
                                  uuid_text(i % 7), i, i));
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

void measure(const char* name, const std::vector<std::string>& frames) {
    std::size_t failures = 0;
    double ours = megabytes_per_second(frames, [&](const std::string& f) {
        if (!vesk::wire::parse_server_message(f)) ++failures;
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
    measure("session_list_500", {session_list(500)});
    measure("small_messages", small_messages(1000));
    measure("cluster_status", {cluster_status()});
}
