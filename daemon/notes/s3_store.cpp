#include "daemon/notes/s3_store.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "daemon/notes/listing.hpp"
#include "daemon/projects/file_ops.hpp"

namespace vesk::daemon::notes {
namespace {

constexpr long connect_timeout_secs = 10;

// The answers to a conditional write or delete that say the object is not
// as listed (409: another write to it was under way), and a store's "not
// supported".
constexpr long http_not_found = 404;
constexpr long http_conflict = 409;
constexpr long http_precondition_failed = 412;
constexpr long http_not_implemented = 501;
constexpr long request_timeout_secs = 120;
// A server that sends and takes nothing for this long has stalled. Said
// well inside the minute a client waits for a sync's answer, so the client
// hears why rather than a time-out of its own.
constexpr long stall_limit_secs = 30;

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string trim_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

// Answers are small but for the objects and the listing, which say their bound.
constexpr std::size_t max_answer_bytes = 1024 * 1024;

struct Response {
    long status = 0;
    std::string body;
    std::string etag;
    std::size_t max_body = max_answer_bytes;
    bool too_long = false;
    // A successful answer's body goes here as it comes, when set; an error's
    // stays in `body`, for its message.
    const S3Store::Sink* sink = nullptr;
    CURL* curl = nullptr;
    std::size_t sunk = 0;
    std::optional<Error> sink_failed;
};

bool answered_success(const Response& r) {
    long status = 0;
    curl_easy_getinfo(r.curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
}

// Past its bound the transfer is broken off: a server that sends without
// end is not kept in memory, nor on disk.
std::size_t on_body(char* data, std::size_t size, std::size_t n, void* out) {
    auto& r = *static_cast<Response*>(out);
    if (r.sink && answered_success(r)) {
        if (size * n > r.max_body - r.sunk) {
            r.too_long = true;
            return 0;
        }
        if (auto taken = (*r.sink)(std::string_view(data, size * n)); !taken) {
            r.sink_failed = taken.error();
            return 0;
        }
        r.sunk += size * n;
        return size * n;
    }
    auto bound = r.sink ? max_answer_bytes : r.max_body;
    if (size * n > bound - r.body.size()) {
        r.too_long = true;
        return 0;
    }
    r.body.append(data, size * n);
    return size * n;
}

int on_progress(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<std::stop_token*>(stop)->stop_requested() ? 1 : 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t n, void* out) {
    std::string_view line(data, size * n);
    constexpr std::string_view name = "etag:";
    if (line.size() > name.size()) {
        std::string lower;
        for (char c : line.substr(0, name.size())) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == name) {
            auto value = line.substr(name.size());
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
                value.remove_suffix(1);
            }
            *static_cast<std::string*>(out) = unquote(std::string(value));
        }
    }
    return size * n;
}

class CurlS3Store final : public S3Store {
public:
    explicit CurlS3Store(S3Target target) : target_(std::move(target)) {
        init_curl_once();
        if (target_.region.empty()) target_.region = "us-east-1";
        target_.endpoint = trim_slashes(target_.endpoint);
        if (target_.endpoint.empty()) target_.endpoint = fmt::format("https://s3.{}.amazonaws.com", target_.region);
        curl_ = curl_easy_init();
    }
    ~CurlS3Store() override {
        if (curl_) curl_easy_cleanup(curl_);
    }

    void bound(std::chrono::steady_clock::time_point deadline, std::stop_token stop) override {
        deadline_ = deadline;
        stop_ = std::move(stop);
    }

    Result<std::vector<S3Object>> list(const std::string& prefix, const ListingLimits& limits) override {
        std::vector<S3Object> out;
        std::string token;
        std::size_t bytes = 0;
        for (std::size_t pages = 0;; ++pages) {
            if (pages == limits.max_pages) {
                return fail(fmt::format("the bucket's listing runs past {} pages, more than a sync takes in; nothing was synced",
                                        limits.max_pages));
            }
            VESK_TRY(auto r, request("GET", "", list_query(prefix, token, 1000), nullptr, limits.max_bytes - bytes));
            VESK_TRY_STATUS(check_status(r, "list the bucket"));
            bytes += r.body.size();
            auto page = read_listing_page(r.body);
            for (auto& o : page.objects) out.push_back(std::move(o));
            if (out.size() > limits.max_keys) {
                return fail(fmt::format("the bucket's listing holds more than {} keys, more than a sync takes in; nothing was synced",
                                        limits.max_keys));
            }
            if (!page.truncated) break;
            if (out.empty() || out.back().key == token) return fail("the bucket's listing is cut off without a last key");
            token = out.back().key;
        }
        return out;
    }

    Status get(const std::string& key, std::size_t max_bytes, const Sink& sink) override {
        VESK_TRY(auto r, request("GET", key, "", nullptr, max_bytes, &sink));
        return check_status(r, "read " + key);
    }

    Result<std::string> put(const std::string& key, const std::string& data,
                            const std::optional<std::string>& over_etag) override {
        VESK_TRY(auto r, as_listed("PUT", key, &data, over_etag ? if_match(*over_etag) : std::string("If-None-Match: *")));
        if (r.status == http_precondition_failed || r.status == http_conflict || (over_etag && r.status == http_not_found)) {
            return changed_meanwhile(key);
        }
        VESK_TRY_STATUS(check_status(r, "store " + key));
        return r.etag;
    }

    Status remove(const std::string& key, const std::string& over_etag) override {
        VESK_TRY(auto r, as_listed("DELETE", key, nullptr, if_match(over_etag)));
        if (r.status == http_precondition_failed || r.status == http_conflict) return changed_meanwhile(key);
        // Deleted meanwhile by another device too: what this delete wanted.
        if (r.status == http_not_found && xml_text(r.body, "Code") != "NoSuchBucket") return {};
        return check_status(r, "delete " + key);
    }

    Status check() override {
        VESK_TRY(auto r, request("GET", "", list_query("", "", 1), nullptr));
        return check_status(r, "list the bucket");
    }

private:
    // Parameters in the order of their names, encoded as the signature's
    // canonical query wants them, so the text signed is the text sent. The
    // first listing form, paged by the last key seen: every S3-compatible
    // store pages it alike (some fail on the newer form's tokens).
    static std::string list_query(const std::string& prefix, const std::string& after, int max_keys) {
        std::string q;
        if (!after.empty()) q += "marker=" + s3_uri_encode(after, false) + "&";
        q += fmt::format("max-keys={}", max_keys);
        if (!prefix.empty()) q += "&prefix=" + s3_uri_encode(prefix, false);
        return q;
    }

    Status check_status(const Response& r, std::string_view doing) {
        if (r.status >= 200 && r.status < 300) return {};
        auto code = xml_text(r.body, "Code");
        auto message = xml_text(r.body, "Message");
        if (code.empty() && message.empty()) {
            return fail(fmt::format("cannot {}: the S3 server answered HTTP {}", doing, r.status));
        }
        return fail(fmt::format("cannot {}: the S3 server answered HTTP {} {}: {}", doing, r.status, code, message));
    }

    static std::string if_match(const std::string& etag) { return fmt::format("If-Match: \"{}\"", etag); }

    static std::unexpected<Error> changed_meanwhile(const std::string& key) {
        return fail(fmt::format("{} changed in the storage during the sync; it is left for the next one", key));
    }

    // A write or delete made only while the object is as the sync listed it
    // (`condition`); a store that knows no conditions (501) gets it plain,
    // as before them.
    Result<Response> as_listed(const char* method, const std::string& key, const std::string* body,
                               const std::string& condition) {
        VESK_TRY(auto r, request(method, key, "", body, max_answer_bytes, nullptr, {condition}));
        if (r.status == http_not_implemented) {
            VESK_TRY(r, request(method, key, "", body));
        }
        return r;
    }

    Result<Response> request(const char* method, const std::string& key, const std::string& query,
                             const std::string* body, std::size_t max_body = max_answer_bytes,
                             const Sink* sink = nullptr, const std::vector<std::string>& extra_headers = {}) {
        if (!curl_) return fail("cannot start an HTTP client");
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return fail("the sync ran past its deadline; what was done before stays done");
        curl_easy_reset(curl_);
        std::string url = fmt::format("{}/{}", target_.endpoint, s3_uri_encode(target_.bucket, false));
        if (!key.empty()) url += "/" + s3_uri_encode(key, true);
        if (!query.empty()) url += "?" + query;
        Response r{.max_body = max_body, .sink = sink, .curl = curl_};
        auto provider = fmt::format("aws:amz:{}:s3", target_.region);
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl_, CURLOPT_AWS_SIGV4, provider.c_str());
        curl_easy_setopt(curl_, CURLOPT_USERNAME, target_.access_key.c_str());
        curl_easy_setopt(curl_, CURLOPT_PASSWORD, target_.secret_key.c_str());
        curl_easy_setopt(curl_, CURLOPT_CONNECTTIMEOUT, connect_timeout_secs);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::min<std::int64_t>(request_timeout_secs * 1000, left.count())));
        curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl_, CURLOPT_LOW_SPEED_TIME, stall_limit_secs);
        curl_easy_setopt(curl_, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl_, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(curl_, CURLOPT_XFERINFODATA, &stop_);
        curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &r);
        curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &r.etag);
        curl_slist* headers = nullptr;
        headers = curl_slist_append(headers, "Expect:");
        // S3 wants the payload's digest among the signed headers.
        auto payload = fmt::format("x-amz-content-sha256: {}", files::sha256_hex(body ? *body : std::string()));
        headers = curl_slist_append(headers, payload.c_str());
        for (const auto& header : extra_headers) headers = curl_slist_append(headers, header.c_str());
        if (body) {
            curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, "PUT");
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body->data());
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
            headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
        } else if (std::string_view(method) != "GET") {
            curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method);
        }
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
        auto started = std::chrono::steady_clock::now();
        auto code = curl_easy_perform(curl_);
        auto took = std::chrono::steady_clock::now() - started;
        curl_slist_free_all(headers);
        if (r.too_long) {
            return fail(fmt::format("the S3 server's answer is longer than the {} bytes a sync takes in",
                                    r.sink && !r.body.empty() ? max_answer_bytes : max_body));
        }
        if (r.sink_failed) return fail(std::move(*r.sink_failed));
        if (code == CURLE_ABORTED_BY_CALLBACK) return fail("the sync was stopped");
        if (code == CURLE_OPERATION_TIMEDOUT && took < std::min<std::chrono::milliseconds>(left, std::chrono::seconds(request_timeout_secs))) {
            return fail(fmt::format("the S3 server at {} sent nothing for {} s: it is stalled or overloaded", target_.endpoint,
                                    stall_limit_secs));
        }
        if (code == CURLE_OPERATION_TIMEDOUT && left.count() < request_timeout_secs * 1000) {
            return fail("the sync ran past its deadline; what was done before stays done");
        }
        if (code != CURLE_OK) {
            return fail(fmt::format("cannot reach the S3 server at {}: {}", target_.endpoint, curl_easy_strerror(code)));
        }
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &r.status);
        return r;
    }

    S3Target target_;
    CURL* curl_ = nullptr;
    std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
    std::stop_token stop_;
};

}  // namespace

std::string s3_uri_encode(std::string_view text, bool keep_slash) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.' || c == '~';
        if (unreserved || (keep_slash && c == '/')) out += static_cast<char>(c);
        else out += fmt::format("%{:02X}", c);
    }
    return out;
}

std::unique_ptr<S3Store> open_s3_store(S3Target target) { return std::make_unique<CurlS3Store>(std::move(target)); }

}  // namespace vesk::daemon::notes
