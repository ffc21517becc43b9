#include "daemon/cluster/etcd.hpp"

#include <curl/curl.h>

#include <charconv>
#include <mutex>

#include "wire/json.hpp"
#include "wire/text.hpp"

namespace vesk::daemon::cluster {
namespace {

using json::Value;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// What ends a call early: the call's own stop and its client's.
struct Stops {
    std::stop_token call;
    std::stop_token client;
};

// Called while a call waits (at least once a second): non-zero gives it up.
int on_progress(void* stops, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& s = *static_cast<const Stops*>(stops);
    return s.call.stop_requested() || s.client.stop_requested() ? 1 : 0;
}

std::string b64(std::string_view text) {
    wire::Bytes bytes;
    bytes.data.assign(text.begin(), text.end());
    return wire::base64_encode(bytes);
}

std::string unb64(const Value* v) {
    auto* s = v ? v->get<std::string>() : nullptr;
    if (!s) return {};
    auto bytes = wire::base64_decode(*s);
    if (!bytes) return {};
    return std::string(bytes->data.begin(), bytes->data.end());
}

// The gateway writes 64-bit numbers as strings.
std::int64_t number(const Value* v) {
    if (!v) return 0;
    if (auto* s = v->get<std::string>()) {
        std::int64_t out = 0;
        std::from_chars(s->data(), s->data() + s->size(), out);
        return out;
    }
    if (auto* i = v->get<std::int64_t>()) return *i;
    if (auto* u = v->get<std::uint64_t>()) return static_cast<std::int64_t>(*u);
    return 0;
}

std::uint64_t unsigned_number(const Value* v) {
    if (!v) return 0;
    if (auto* s = v->get<std::string>()) {
        std::uint64_t out = 0;
        std::from_chars(s->data(), s->data() + s->size(), out);
        return out;
    }
    if (auto* u = v->get<std::uint64_t>()) return *u;
    return 0;
}

std::string text(const Value* v) {
    auto* s = v ? v->get<std::string>() : nullptr;
    return s ? *s : std::string();
}

bool flag(const Value* v) {
    auto* b = v ? v->get<bool>() : nullptr;
    return b && *b;
}

std::vector<std::string> texts(const Value* v) {
    std::vector<std::string> out;
    if (auto* a = v ? v->get<json::Array>() : nullptr) {
        for (const auto& e : *a) out.push_back(text(&e));
    }
    return out;
}

// The key just past every key that begins with `prefix`.
std::string range_end(std::string prefix) {
    while (!prefix.empty()) {
        auto& last = reinterpret_cast<unsigned char&>(prefix.back());
        if (last < 0xff) {
            ++last;
            return prefix;
        }
        prefix.pop_back();
    }
    return std::string(1, '\0');
}

KeyValue key_value(const Value& kv) {
    return {.key = unb64(json::find_member(kv, "key")),
            .value = unb64(json::find_member(kv, "value")),
            .create_revision = number(json::find_member(kv, "create_revision")),
            .mod_revision = number(json::find_member(kv, "mod_revision")),
            .lease = number(json::find_member(kv, "lease"))};
}

Result<Value> parsed(const Result<std::string>& body) {
    if (!body) return fail(body.error());
    auto v = json::parse(*body);
    if (!v) return fail("etcd answered something that is not JSON");
    return std::move(*v);
}

}  // namespace

EtcdClient::EtcdClient(std::string endpoint, std::filesystem::path socket, std::chrono::milliseconds timeout,
                       std::stop_token stopping)
    : endpoint_(std::move(endpoint)), socket_(socket.string()), timeout_(timeout), stopping_(std::move(stopping)) {
    init_curl_once();
}

Result<std::string> EtcdClient::call(const std::string& path, const std::string& body,
                                     std::chrono::milliseconds timeout, std::stop_token stop) const {
    CURL* curl = curl_easy_init();
    if (!curl) return fail("cannot start an HTTP client");
    std::string url = endpoint_ + path;
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    if (!socket_.empty()) curl_easy_setopt(curl, CURLOPT_UNIX_SOCKET_PATH, socket_.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    Stops stops{.call = std::move(stop), .client = stopping_};
    if (stops.call.stop_possible() || stops.client.stop_possible()) {
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &stops);
    }
    auto code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (code == CURLE_ABORTED_BY_CALLBACK) return fail("the call to etcd was given up");
    if (code != CURLE_OK) return fail(std::string("etcd is not reachable: ") + curl_easy_strerror(code));
    if (status != 200) {
        auto v = json::parse(answer);
        auto message = v ? text(json::find_member(*v, "message")) : std::string();
        if (message.empty()) message = v ? text(json::find_member(*v, "error")) : answer;
        return fail("etcd refused " + path + ": " + message);
    }
    // A streamed answer (keepalive) wraps each message in "result".
    if (auto v = json::parse(answer)) {
        if (auto* error = json::find_member(*v, "error")) {
            auto message = text(json::find_member(*error, "message"));
            if (!message.empty()) return fail("etcd refused " + path + ": " + message);
        }
    }
    return answer;
}

Status EtcdClient::put(const std::string& key, const std::string& value, std::int64_t lease) const {
    json::Object body{{"key", b64(key)}, {"value", b64(value)}};
    if (lease) body.emplace_back("lease", std::to_string(lease));
    auto answer = call("/v3/kv/put", json::to_compact(Value(std::move(body))), timeout_);
    if (!answer) return fail(answer.error());
    return {};
}

Result<std::optional<KeyValue>> EtcdClient::get(const std::string& key) const {
    VESK_TRY(auto v, parsed(call("/v3/kv/range", json::to_compact(Value(json::Object{{"key", b64(key)}})), timeout_)));
    auto* kvs = json::find_member(v, "kvs");
    auto* list = kvs ? kvs->get<json::Array>() : nullptr;
    if (!list || list->empty()) return std::optional<KeyValue>();
    return std::optional<KeyValue>(key_value(list->front()));
}

Result<std::vector<KeyValue>> EtcdClient::list(const std::string& prefix) const {
    json::Object body{{"key", b64(prefix)}, {"range_end", b64(range_end(prefix))}};
    VESK_TRY(auto v, parsed(call("/v3/kv/range", json::to_compact(Value(std::move(body))), timeout_)));
    std::vector<KeyValue> out;
    if (auto* list = json::find_member(v, "kvs") ? json::find_member(v, "kvs")->get<json::Array>() : nullptr) {
        for (const auto& kv : *list) out.push_back(key_value(kv));
    }
    return out;
}

Status EtcdClient::remove(const std::string& key) const {
    auto answer = call("/v3/kv/deleterange", json::to_compact(Value(json::Object{{"key", b64(key)}})), timeout_);
    if (!answer) return fail(answer.error());
    return {};
}

Result<bool> EtcdClient::put_if(const std::string& key, const std::string& value, std::int64_t revision) const {
    json::Object compare{{"key", b64(key)}, {"target", "MOD"}, {"result", "EQUAL"},
                         {"mod_revision", std::to_string(revision)}};
    json::Object put{{"request_put", Value(json::Object{{"key", b64(key)}, {"value", b64(value)}})}};
    json::Object body{{"compare", Value(json::Array{Value(std::move(compare))})},
                      {"success", Value(json::Array{Value(std::move(put))})}};
    VESK_TRY(auto v, parsed(call("/v3/kv/txn", json::to_compact(Value(std::move(body))), timeout_)));
    auto* ok = json::find_member(v, "succeeded");
    return ok && ok->get<bool>() && *ok->get<bool>();
}

Result<std::int64_t> EtcdClient::grant_lease(std::int64_t ttl_secs) const {
    VESK_TRY(auto v, parsed(call("/v3/lease/grant", json::to_compact(Value(json::Object{{"TTL", std::to_string(ttl_secs)}})),
                                 timeout_)));
    auto id = number(json::find_member(v, "ID"));
    if (!id) return fail("etcd gave no lease");
    return id;
}

Result<bool> EtcdClient::keep_alive(std::int64_t lease, std::optional<std::chrono::milliseconds> wait) const {
    VESK_TRY(auto v, parsed(call("/v3/lease/keepalive", json::to_compact(Value(json::Object{{"ID", std::to_string(lease)}})),
                                 wait.value_or(timeout_))));
    auto* result = json::find_member(v, "result");
    return result && number(json::find_member(*result, "TTL")) > 0;
}

Status EtcdClient::revoke(std::int64_t lease) const {
    auto answer = call("/v3/lease/revoke", json::to_compact(Value(json::Object{{"ID", std::to_string(lease)}})), timeout_);
    if (!answer) return fail(answer.error());
    return {};
}

Result<ElectionLeader> EtcdClient::campaign(const std::string& election, std::int64_t lease, const std::string& value,
                                            std::chrono::milliseconds wait, std::stop_token stop) const {
    json::Object body{{"name", b64(election)}, {"lease", std::to_string(lease)}, {"value", b64(value)}};
    VESK_TRY(auto v, parsed(call("/v3/election/campaign", json::to_compact(Value(std::move(body))), wait, stop)));
    auto* l = json::find_member(v, "leader");
    if (!l) return fail("etcd's campaign named no leader");
    return ElectionLeader{.name = unb64(json::find_member(*l, "name")),
                          .key = unb64(json::find_member(*l, "key")),
                          .value = value,
                          .rev = number(json::find_member(*l, "rev")),
                          .lease = number(json::find_member(*l, "lease"))};
}

Result<std::optional<ElectionLeader>> EtcdClient::leader(const std::string& election,
                                                         std::optional<std::chrono::milliseconds> wait) const {
    auto answer = call("/v3/election/leader", json::to_compact(Value(json::Object{{"name", b64(election)}})),
                       wait.value_or(timeout_));
    if (!answer) {
        // No holder is an error of the election service, not of etcd.
        if (answer.error().message().find("no leader") != std::string::npos) return std::optional<ElectionLeader>();
        return fail(answer.error());
    }
    VESK_TRY(auto v, parsed(answer));
    auto* kv = json::find_member(v, "kv");
    if (!kv) return std::optional<ElectionLeader>();
    auto record = key_value(*kv);
    return std::optional<ElectionLeader>(ElectionLeader{.name = election,
                                                        .key = record.key,
                                                        .value = record.value,
                                                        .rev = record.create_revision,
                                                        .lease = record.lease});
}

Result<std::vector<Member>> EtcdClient::members() const {
    VESK_TRY(auto v, parsed(call("/v3/cluster/member/list", "{}", timeout_)));
    std::vector<Member> out;
    if (auto* list = json::find_member(v, "members") ? json::find_member(v, "members")->get<json::Array>() : nullptr) {
        for (const auto& m : *list) {
            out.push_back({.id = unsigned_number(json::find_member(m, "ID")),
                           .name = text(json::find_member(m, "name")),
                           .peer_urls = texts(json::find_member(m, "peerURLs")),
                           .client_urls = texts(json::find_member(m, "clientURLs")),
                           .learner = flag(json::find_member(m, "isLearner"))});
        }
    }
    return out;
}

Result<std::uint64_t> EtcdClient::raft_term() const {
    VESK_TRY(auto v, parsed(call("/v3/maintenance/status", "{}", timeout_)));
    auto* header = json::find_member(v, "header");
    auto term = header ? unsigned_number(json::find_member(*header, "raft_term")) : 0;
    if (!term) return fail("etcd named no raft term");
    return term;
}

Result<std::uint64_t> EtcdClient::add_member(const std::string& peer_url) const { return add(peer_url, false); }

Result<std::uint64_t> EtcdClient::add_learner(const std::string& peer_url) const { return add(peer_url, true); }

Status EtcdClient::promote_member(std::uint64_t id) const {
    auto answer = call("/v3/cluster/member/promote", json::to_compact(Value(json::Object{{"ID", std::to_string(id)}})),
                       timeout_);
    if (!answer) return fail(answer.error());
    return {};
}

Result<std::uint64_t> EtcdClient::add(const std::string& peer_url, bool learner) const {
    json::Object body{{"peerURLs", Value(json::Array{Value(peer_url)})}};
    if (learner) body.emplace_back("isLearner", true);
    VESK_TRY(auto v, parsed(call("/v3/cluster/member/add", json::to_compact(Value(std::move(body))), timeout_)));
    auto* m = json::find_member(v, "member");
    if (!m) return fail("etcd added no member");
    return unsigned_number(json::find_member(*m, "ID"));
}

Status EtcdClient::remove_member(std::uint64_t id) const {
    auto answer = call("/v3/cluster/member/remove", json::to_compact(Value(json::Object{{"ID", std::to_string(id)}})),
                       timeout_);
    if (!answer) return fail(answer.error());
    return {};
}

}  // namespace vesk::daemon::cluster
