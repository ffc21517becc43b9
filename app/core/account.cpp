#include "app/core/account.hpp"

#include <fmt/format.h>

#include "app/core/curl_library.hpp"
#include "util/files.hpp"
#include "util/log.hpp"
#include "update/update_http.hpp"

namespace vesk::app {
namespace {

auto logger() { return log::get("vesk_app_lib::account"); }

constexpr mode_t account_file_mode = 0600;  // it holds the session

std::optional<std::string> text_member(const json::Value& object, std::string_view name) {
    const json::Value* v = json::find_member(object, name);
    const auto* text = v ? v->get<std::string>() : nullptr;
    if (!text || text->empty()) return std::nullopt;
    return *text;
}

// A plain session is sealed in the file; the app goes on with it when the
// file cannot be written.
void seal_in_place(const std::filesystem::path& file, json::Value document, const std::string& session,
                   const TokenVault& vault) {
    auto* members = document.get<json::Object>();
    for (auto& [name, value] : *members) {
        if (name == "account_session") value = json::Value(vault.seal(session));
    }
    if (auto written = write_file_atomically(file, json::to_pretty(document) + "\n", account_file_mode); !written) {
        logger()->warn("could not seal the account session in {}: {}", file.string(), written.error().report());
    }
}

bool is_forbidden_header_byte(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// The host of `url` and whether the scheme may carry the session there.
Status check_account_url(const CurlLibrary& curl, const std::string& url) {
    CURLU* parsed = curl.url();
    std::string scheme, host;
    if (curl.url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* part = nullptr;
        if (curl.url_get(parsed, CURLUPART_SCHEME, &part, 0) == CURLUE_OK) scheme = part;
        curl.free(part);
        part = nullptr;
        if (curl.url_get(parsed, CURLUPART_HOST, &part, 0) == CURLUE_OK) host = part;
        curl.free(part);
    }
    curl.url_cleanup(parsed);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme == "https" && !host.empty()) return {};
    if (scheme == "http" && update::is_loopback_host(host)) return {};
    return fail(fmt::format("refusing to send the account session to {}: the account service must use https "
                            "(plain http only to this machine)",
                            url));
}

struct Transfer {
    std::string body;
    bool too_big = false;
};

size_t take(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (t->body.size() + size * count > account_max_answer_bytes) {
        t->too_big = true;
        return 0;
    }
    t->body.append(data, size * count);
    return size * count;
}

}  // namespace

std::optional<AccountSession> load_account_session(const std::filesystem::path& config_dir, const TokenVault& vault) {
    if (config_dir.empty()) return std::nullopt;
    auto file = config_dir / account_file_name;
    auto text = read_whole_file(file);
    if (!text) return std::nullopt;
    auto document = json::parse(*text);
    if (!document || !document->get<json::Object>()) {
        logger()->warn("{} is not a JSON object; no account is configured", file.string());
        return std::nullopt;
    }
    auto url = text_member(*document, "account_url");
    auto stored = text_member(*document, "account_session");
    if (!url || !stored) return std::nullopt;
    auto session = vault.unseal(*stored);
    if (!session || session->empty()) {
        logger()->warn("the account session in {} does not open with this user's key; signed out", file.string());
        return std::nullopt;
    }
    if (!stored->starts_with(sealed_token_prefix)) seal_in_place(file, std::move(*document), *session, vault);
    while (url->ends_with('/')) url->pop_back();
    return AccountSession{std::move(*url), std::move(*session)};
}

Status check_account_path(std::string_view path) {
    auto refused = [&](std::string_view why) {
        return fail(fmt::format("refusing account request to {}: {}", path, why));
    };
    if (!path.starts_with(account_path_prefix)) return refused("only paths under /api/client/ are allowed");
    for (unsigned char c : path) {
        bool plain = std::isalnum(c) || std::string_view("-._~/?&=").find(static_cast<char>(c)) != std::string_view::npos;
        if (!plain) return refused("the path holds a character that is not allowed");
    }
    std::string_view rest = path.substr(0, path.find('?'));
    for (std::size_t start = 1; start <= rest.size();) {
        auto end = rest.find('/', start);
        if (end == std::string_view::npos) end = rest.size();
        auto segment = rest.substr(start, end - start);
        if (segment == "." || segment == "..") return refused("the path holds a \".\" or \"..\" part");
        if (segment.empty() && end < rest.size()) return refused("the path holds an empty part");
        start = end + 1;
    }
    return {};
}

Result<AccountAnswer> send_account_request(const AccountSession& account, std::string_view method,
                                           std::string_view path, const std::optional<json::Value>& body) {
    if (method != "GET" && method != "PUT") {
        return fail(fmt::format("account request method must be GET or PUT, not {}", method));
    }
    VESK_TRY_STATUS(check_account_path(path));
    for (unsigned char c : account.session) {
        if (is_forbidden_header_byte(c)) return fail("the account session cannot be sent: it holds a control character");
    }
    std::string url = account.url + std::string(path);
    VESK_TRY(const CurlLibrary* lib, curl_library());
    const CurlLibrary& curl = *lib;
    VESK_TRY_STATUS(check_account_url(curl, url));

    CURL* handle = curl.easy_init();
    if (!handle) return fail("could not start an HTTP request");
    Transfer transfer;
    std::string payload = body ? json::to_compact(*body) : std::string();
    std::string auth = "Authorization: Bearer " + account.session;
    curl_slist* headers = curl.slist_append(nullptr, "Accept: application/json");
    headers = curl.slist_append(headers, auth.c_str());
    if (method == "PUT") {
        headers = curl.slist_append(headers, "Content-Type: application/json");
        headers = curl.slist_append(headers, "Expect:");  // the body goes at once, without waiting for a 100
    }
    curl.easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl.easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    if (method == "PUT") {
        curl.easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "PUT");
        curl.easy_setopt(handle, CURLOPT_POSTFIELDS, payload.c_str());
        curl.easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    }
    curl.easy_setopt(handle, CURLOPT_WRITEFUNCTION, take);
    curl.easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    // A redirect is the service's answer, not a place to take the session to.
    curl.easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl.easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    if (auto ca = update::ca_file()) curl.easy_setopt(handle, CURLOPT_CAINFO, ca->c_str());
    curl.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(account_connect_timeout).count()));
    curl.easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(account_request_timeout).count()));
    curl.easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(handle, CURLOPT_USERAGENT, "vesk-app");
    CURLcode done = curl.easy_perform(handle);
    long status = 0;
    curl.easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl.slist_free_all(headers);
    curl.easy_cleanup(handle);
    if (transfer.too_big) return fail(fmt::format("the account service's answer exceeded {} bytes", account_max_answer_bytes));
    if (done != CURLE_OK) return fail(fmt::format("the account service could not be reached: {}", curl.easy_strerror(done)));
    logger()->info("account request {} {} answered {}", method, path, status);
    AccountAnswer answer{.status = status};
    if (auto parsed = json::parse(transfer.body)) answer.body = std::move(*parsed);
    return answer;
}

}  // namespace vesk::app
