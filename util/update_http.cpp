#include "util/update_http.hpp"

#include <dlfcn.h>

#include <array>
#include <cctype>
#include <mutex>
#include <utility>

#include <curl/curl.h>
#include <fmt/format.h>

#include "util/env.hpp"
#include "util/log.hpp"

namespace vesk::update {
namespace {

constexpr const char* log_module = "vesk_util::remote_update";
// A trust store to use instead of the system's (a private update server).
constexpr std::string_view ca_file_variable = "UPDATE_CA_FILE";
constexpr std::array<const char*, 2> curl_library_names = {"libcurl.so.4", "libcurl.so"};

// libcurl's entry points, looked up once.
struct Curl {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
};

template <class F>
bool look_up(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(library, name));
    return out != nullptr;
}

Result<const Curl*> load_curl() {
    static std::once_flag once;
    static Curl curl{};
    static std::string failure;
    std::call_once(once, [] {
        void* library = nullptr;
        for (const char* name : curl_library_names) {
            if ((library = dlopen(name, RTLD_NOW | RTLD_LOCAL))) break;
        }
        if (!library) {
            const char* why = dlerror();
            failure = fmt::format("loading libcurl: {}", why ? why : "not found");
            return;
        }
        bool ok = look_up(library, "curl_global_init", curl.global_init) &&
                  look_up(library, "curl_easy_init", curl.easy_init) &&
                  look_up(library, "curl_easy_setopt", curl.easy_setopt) &&
                  look_up(library, "curl_easy_perform", curl.easy_perform) &&
                  look_up(library, "curl_easy_getinfo", curl.easy_getinfo) &&
                  look_up(library, "curl_easy_cleanup", curl.easy_cleanup) &&
                  look_up(library, "curl_easy_strerror", curl.easy_strerror) &&
                  look_up(library, "curl_slist_append", curl.slist_append) &&
                  look_up(library, "curl_slist_free_all", curl.slist_free_all);
        if (!ok) {
            failure = "loading libcurl: a function is missing";
            return;
        }
        if (curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) failure = "initialising libcurl failed";
    });
    if (!failure.empty()) return fail(failure);
    return &curl;
}

bool is_forbidden_header_byte(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

struct UrlParts {
    std::string scheme;
    std::string host;  // lower case, IPv6 without brackets
    std::string port;  // the scheme's default when absent
};

std::optional<UrlParts> split_url(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    UrlParts parts{.scheme = lower(url.substr(0, sep))};
    if (parts.scheme != "http" && parts.scheme != "https") return std::nullopt;
    std::string_view rest = url.substr(sep + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    parts.host = lower(host);
    parts.port = port.empty() ? (parts.scheme == "https" ? "443" : "80") : std::string(port);
    return parts;
}

bool is_loopback_host(const std::string& host) {
    return host == "localhost" || host == "::1" || host.starts_with("127.");
}

// One transfer's state, reached from libcurl's callbacks.
struct Transfer {
    const GetOptions* options = nullptr;
    long status = 0;  // known once the first body byte arrives
    const Curl* curl = nullptr;
    CURL* handle = nullptr;
    std::uint64_t received = 0;
    std::string body;
    std::optional<Error> error;  // why a callback stopped the transfer
};

bool is_success(long status) { return status >= 200 && status <= 299; }

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    size_t n = size * count;
    if (t.status == 0) t.curl->easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &t.status);
    t.received += n;
    bool success = is_success(t.status);
    std::uint64_t limit = success ? t.options->max_body_bytes : max_error_body_bytes;
    if (t.received > limit) {
        if (!success) return n;  // the rest of an error page is dropped
        t.error = Error(fmt::format("response body exceeded {} bytes - refusing", limit));
        return 0;
    }
    if (success && t.options->on_chunk) {
        if (auto ok = t.options->on_chunk(std::string_view(data, n)); !ok) {
            t.error = std::move(ok.error());
            return 0;
        }
        return n;
    }
    t.body.append(data, n);
    return n;
}

struct Handle {
    const Curl* curl;
    CURL* easy;
    curl_slist* headers = nullptr;
    ~Handle() {
        if (headers) curl->slist_free_all(headers);
        if (easy) curl->easy_cleanup(easy);
    }
};

std::optional<std::string> ca_file() {
    auto value = env_var_prefixed(ca_file_variable);
    if (auto* text = std::get_if<std::string>(&value); text && !text->empty()) return *text;
    return std::nullopt;
}

// One request, no redirect followed; `redirect` gets the Location of a 3xx.
Result<Response> get_once(const Curl& curl, const std::string& url, const std::optional<std::string>& token,
                          const GetOptions& options, std::string& redirect) {
    Handle h{&curl, curl.easy_init()};
    if (!h.easy) return fail("building the HTTP client failed");
    std::string agent = fmt::format("User-Agent: {}", user_agent);
    h.headers = curl.slist_append(h.headers, agent.c_str());
    if (token) {
        std::string auth = "Authorization: Bearer " + *token;
        h.headers = curl.slist_append(h.headers, auth.c_str());
    }
    Transfer t{.options = &options, .curl = &curl, .handle = h.easy};
    char error_text[CURL_ERROR_SIZE] = {};
    auto ca = ca_file();
    curl.easy_setopt(h.easy, CURLOPT_URL, url.c_str());
    curl.easy_setopt(h.easy, CURLOPT_HTTPHEADER, h.headers);
    curl.easy_setopt(h.easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(h.easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl.easy_setopt(h.easy, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(h.easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(h.easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl.easy_setopt(h.easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (ca) curl.easy_setopt(h.easy, CURLOPT_CAINFO, ca->c_str());
    curl.easy_setopt(h.easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count() * 1000));
    curl.easy_setopt(h.easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options.time_limit.count()));
    curl.easy_setopt(h.easy, CURLOPT_WRITEFUNCTION, &on_body);
    curl.easy_setopt(h.easy, CURLOPT_WRITEDATA, &t);
    curl.easy_setopt(h.easy, CURLOPT_ERRORBUFFER, error_text);
    CURLcode code = curl.easy_perform(h.easy);
    if (t.error) return fail(std::move(*t.error));
    if (code != CURLE_OK) return fail(error_text[0] ? std::string(error_text) : curl.easy_strerror(code));
    Response response{.body = std::move(t.body), .url = url};
    curl.easy_getinfo(h.easy, CURLINFO_RESPONSE_CODE, &response.status);
    char* location = nullptr;
    curl.easy_getinfo(h.easy, CURLINFO_REDIRECT_URL, &location);
    redirect = location && response.status >= 300 && response.status <= 399 ? location : "";
    return response;
}

}  // namespace

std::string status_line(long status) {
    static const std::pair<long, const char*> phrases[] = {
        {200, "OK"}, {201, "Created"}, {204, "No Content"}, {301, "Moved Permanently"}, {302, "Found"},
        {303, "See Other"}, {304, "Not Modified"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {403, "Forbidden"}, {404, "Not Found"},
        {405, "Method Not Allowed"}, {408, "Request Timeout"}, {410, "Gone"}, {429, "Too Many Requests"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
        {503, "Service Unavailable"}, {504, "Gateway Timeout"},
    };
    for (const auto& [code, phrase] : phrases) {
        if (code == status) return fmt::format("{} {}", status, phrase);
    }
    return fmt::format("{} <unknown status code>", status);
}

std::optional<std::string> url_authority(std::string_view url) {
    auto parts = split_url(url);
    if (!parts) return std::nullopt;
    return fmt::format("{}:{}", parts->host, parts->port);
}

Status check_update_url(std::string_view url) {
    auto parts = split_url(url);
    if (parts && parts->scheme == "https") return {};
    if (parts && parts->scheme == "http" && is_loopback_host(parts->host)) {
        log::get(log_module)->warn("plain http to a loopback address (local test server) url={}", url);
        return {};
    }
    return fail(fmt::format("refusing to fetch update from non-https URL {}", url));
}

Result<HttpClient> HttpClient::build(std::optional<std::string> token) {
    if (token) {
        for (unsigned char c : *token) {
            if (is_forbidden_header_byte(c))
                return fail("invalid bearer token (cannot encode as header): failed to parse header value");
        }
    }
    VESK_TRY(auto curl, load_curl());
    (void)curl;
    HttpClient client;
    client.token_ = std::move(token);
    return client;
}

Result<Response> HttpClient::get(const std::string& url, const GetOptions& options) const {
    VESK_TRY(auto curl, load_curl());
    std::string current = url;
    const auto origin = url_authority(url);
    for (int hop = 0;; ++hop) {
        VESK_TRY_STATUS(check_update_url(current));
        std::string redirect;
        VESK_TRY(auto response, get_once(*curl, current, token_, options, redirect));
        if (redirect.empty()) return response;
        if (hop == max_redirects) return fail(fmt::format("more than {} redirects", max_redirects));
        // The token is for the update host only: it is never sent elsewhere.
        if (token_ && url_authority(redirect) != origin)
            return fail(fmt::format("refusing redirect to another host ({}) with the update token", redirect));
        log::get(log_module)->info("following redirect from={} to={}", current, redirect);
        current = std::move(redirect);
    }
}

}  // namespace vesk::update
