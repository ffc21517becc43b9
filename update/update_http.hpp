#pragma once
// The one HTTP client of everything fetched from an update server (manifests
// and artifacts). HTTPS with the certificate checked; plain http only to a
// loopback address (local test servers), with a warning in the log. Sizes
// and times are bounded, and a bearer token never follows a redirect to
// another host. Written on Beast, which the programs carry for their
// WebSocket anyway: every `vesk` command checks for an update, and loading
// libcurl with its thirty libraries cost that command more than the rest of
// its run.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "util/error.hpp"

#include "util/host_port.hpp"

namespace vesk::update {

// The module the update code's log records name.
inline constexpr const char* log_module = "vesk_util::remote_update";

inline constexpr std::string_view user_agent = "vesk-self-update/0.1.0";
inline constexpr std::chrono::seconds connect_timeout{10};
inline constexpr std::chrono::seconds request_timeout{600};  // connect to last body byte
inline constexpr int max_redirects = 10;
// Body kept of an answer outside 200..299, for its error message.
inline constexpr std::uint64_t max_error_body_bytes = 64 * 1024;

struct GetOptions {
    std::chrono::milliseconds time_limit = request_timeout;
    std::uint64_t max_body_bytes = 0;  // more body than this fails the request
    // Takes each body chunk of a 2xx answer as it arrives, instead of
    // keeping the body; an error ends the transfer with that error.
    std::function<Status(std::string_view chunk)> on_chunk;
    // Asks for the body from this byte on ("range: bytes=N-").
    std::optional<std::uint64_t> range_from;
    // Takes the head of a 2xx answer before its body: the status and the
    // declared content length; an error ends the transfer with that error.
    std::function<Status(long status, std::optional<std::uint64_t> content_length)> on_head;
    // Plain http to any host, not only to a loopback one: for a daemon's own
    // HTTP service, reached as the app reaches its WebSocket.
    bool plain_http_anywhere = false;
    // The update client's user agent; a daemon's own HTTP service is asked
    // without one.
    bool send_user_agent = true;
    // The context line of a failure: of the request and its answer's head,
    // and of reading the body; each is built only when that step failed.
    std::function<std::string()> request_context;
    std::function<std::string()> body_context;
};

struct Response {
    long status = 0;
    std::string body;  // empty when on_chunk took it
    std::string url;   // after redirects
};

// "404 Not Found"; a code without a standard phrase: "599 <unknown status code>".
std::string status_line(long status);

// https, or http to 127.0.0.0/8, ::1 or localhost. Refused:
// "refusing to fetch update from non-https URL {url}".
Status check_update_url(std::string_view url);

using vesk::is_loopback_host;

// The trust store that replaces the system's (UPDATE_CA_FILE, either
// prefix): for a private server in tests; none when unset.
std::optional<std::string> ca_file();

// Lower-cased host and port of an http(s) URL ("example.org:443").
std::optional<std::string> url_authority(std::string_view url);

class HttpClient {
public:
    // Fails on a token holding a control character other than tab.
    static Result<HttpClient> build(std::optional<std::string> token);

    Result<Response> get(const std::string& url, const GetOptions& options) const;

private:
    Result<Response> follow(const std::string& url, const GetOptions& options, bool& body_failed) const;

    std::optional<std::string> token_;
};

}  // namespace vesk::update
