#include "app/core/tailscale_names.hpp"

#include <algorithm>
#include <charconv>
#include <mutex>
#include <vector>

#include "platform/run.hpp"
#include "update/update_http.hpp"

namespace vesk::app::tailscale {
namespace {

struct Cache {
    std::mutex mutex;
    std::optional<std::chrono::steady_clock::time_point> fetched;
    NameMap names;
};

Cache& cache() {
    static auto* c = new Cache();  // lives to the end of the process
    return *c;
}

std::optional<int> octet(std::string_view text) {
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 255) return std::nullopt;
    return value;
}

std::optional<json::Value> parsed(const std::string& text) {
    auto value = json::parse(text);
    if (!value) return std::nullopt;
    return std::move(*value);
}

std::optional<json::Value> from_local_api() {
    auto client = update::HttpClient::build(std::nullopt);
    if (!client) return std::nullopt;
    update::GetOptions options;
    options.time_limit = local_api_timeout;
    auto answer = client->get(local_api_url, options);
    if (!answer) return std::nullopt;
    return parsed(answer->body);
}

std::optional<json::Value> from_tool() {
    for (const char* program : {"tailscale", "C:\\Program Files\\Tailscale\\tailscale.exe",
                                "C:\\Program Files (x86)\\Tailscale\\tailscale.exe"}) {
        auto run = platform::run_program({.argv = {program, "status", "--json"}});
        if (!run || !run->succeeded()) continue;
        if (auto value = parsed(run->out)) return value;
    }
    return std::nullopt;
}

}  // namespace

bool is_tailnet_address(std::string_view host) {
    if (host.size() > 15) return false;
    std::vector<int> parts;
    for (std::size_t start = 0;;) {
        auto dot = host.find('.', start);
        auto value = octet(host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (!value) return false;
        parts.push_back(*value);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts.size() == 4 && parts[0] == 100 && parts[1] >= 64 && parts[1] <= 127;
}

void parse_tailscale_peer(const json::Value& machine, NameMap& names) {
    std::string name;
    if (const auto* dns = json::find_member(machine, "DNSName")) {
        if (const auto* text = dns->get<std::string>()) name = *text;
    }
    while (!name.empty() && name.back() == '.') name.pop_back();
    const auto* ips = json::find_member(machine, "TailscaleIPs");
    const auto* list = ips ? ips->get<json::Array>() : nullptr;
    if (!list) return;
    for (const auto& ip : *list) {
        if (const auto* text = ip.get<std::string>()) names[*text] = name;
    }
}

NameMap names_of_status(const json::Value& status) {
    NameMap names;
    if (const auto* self = json::find_member(status, "Self")) parse_tailscale_peer(*self, names);
    const auto* peer = json::find_member(status, "Peer");
    if (const auto* peers = peer ? peer->get<json::Object>() : nullptr) {
        std::vector<const json::Member*> ordered;
        for (const auto& member : *peers) ordered.push_back(&member);
        std::ranges::stable_sort(ordered, {}, [](const json::Member* m) { return std::string_view(m->first); });
        for (const auto* member : ordered) parse_tailscale_peer(member->second, names);
    }
    return names;
}

Result<json::Value> fetch_tailscale_status() {
    if (auto value = from_local_api()) return std::move(*value);
    if (auto value = from_tool()) return std::move(*value);
    return fail("Tailscale not detected");
}

std::optional<std::string> resolve_magicdns_name(const std::string& address) {
    auto& c = cache();
    auto lookup = [&](const NameMap& names) -> std::optional<std::string> {
        auto it = names.find(address);
        return it == names.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    {
        std::lock_guard lock(c.mutex);
        if (c.fetched && std::chrono::steady_clock::now() - *c.fetched < cache_life) return lookup(c.names);
    }
    auto status = fetch_tailscale_status();
    if (!status) return std::nullopt;
    auto names = names_of_status(*status);
    auto answer = lookup(names);
    std::lock_guard lock(c.mutex);
    c.fetched = std::chrono::steady_clock::now();
    c.names = std::move(names);
    return answer;
}

}  // namespace vesk::app::tailscale
