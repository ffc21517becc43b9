// The OpenRouter turn: one streamed chat completion over HTTP (libcurl).
// Each piece of the answer is an agent event as it arrives; the whole
// answer goes into the transcript as OpenCode's lines, which the page reads
// for both.
#include <curl/curl.h>

#include <fmt/format.h>

#include "daemon/agents/agent_run.hpp"

namespace vesk::daemon::agents {
namespace {

using json::Value;

constexpr long request_timeout_ms = 10 * 60 * 1000;
constexpr long connect_timeout_ms = 30 * 1000;
constexpr std::size_t max_answer_bytes = 16 * 1024 * 1024;
constexpr const char* default_model = "openai/gpt-5-mini";

// The answer as it arrives: server-sent events ("data: {json}" lines) on a
// good status, else one JSON body.
struct Transfer {
    CURL* curl = nullptr;
    TurnSink* sink = nullptr;
    std::stop_token stop;
    std::string pending;  // what is not yet a whole line
    std::string body;     // the whole body (read as one JSON answer when no event came)
    std::string text;     // the answer so far
    std::string error;    // an error the stream told
    bool streamed = false;  // a data line came
    bool too_big = false;
};

bool good_status(CURL* curl) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status < 300;
}

std::optional<std::string> answer_text(const Value& reply, const char* part);
std::string error_text(const Value& reply);

// One server-sent event line; comments and other fields are skipped.
void stream_line(Transfer& t, std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.starts_with("data:")) return;
    line.remove_prefix(5);
    if (line.starts_with(' ')) line.remove_prefix(1);
    if (line == "[DONE]") return;
    auto chunk = json::parse(line);
    if (!chunk) return;
    t.streamed = true;
    if (auto failure = error_text(*chunk); !failure.empty()) t.error = failure;
    auto piece = answer_text(*chunk, "delta");
    if (!piece || piece->empty()) return;
    t.text += *piece;
    t.sink->reading({.events = {wire::agent_event::TextDelta{*piece}}});
}

std::size_t take(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (t->body.size() + n > max_answer_bytes) {
        t->too_big = true;
        return 0;
    }
    t->body.append(data, n);
    if (!good_status(t->curl)) return n;
    t->pending.append(data, n);
    std::size_t start = 0;
    for (auto end = t->pending.find('\n'); end != std::string::npos; end = t->pending.find('\n', start)) {
        stream_line(*t, std::string_view(t->pending).substr(start, end - start));
        start = end + 1;
    }
    t->pending.erase(0, start);
    return n;
}

int progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

std::string request_body(const TurnRequest& turn, const std::vector<std::pair<std::string, std::string>>& history) {
    json::Array messages;
    for (const auto& [role, text] : history) {
        messages.push_back(Value(json::Object{{"role", Value(role)}, {"content", Value(text)}}));
    }
    messages.push_back(Value(json::Object{{"role", Value("user")}, {"content", Value(turn.prompt)}}));
    return json::to_compact(Value(json::Object{{"model", Value(turn.model.value_or(default_model))},
                                               {"messages", Value(std::move(messages))},
                                               {"stream", Value(true)}}));
}

// The text of the first choice's `part` ("message" of a whole answer,
// "delta" of a streamed piece).
std::optional<std::string> answer_text(const Value& reply, const char* part) {
    const Value* choices = json::find_member(reply, "choices");
    const auto* list = choices ? choices->get<json::Array>() : nullptr;
    if (!list || list->empty()) return std::nullopt;
    const Value* message = json::find_member(list->front(), part);
    const Value* content = message ? json::find_member(*message, "content") : nullptr;
    if (!content || !content->get<std::string>()) return std::nullopt;
    return *content->get<std::string>();
}

std::string error_text(const Value& reply) {
    const Value* error = json::find_member(reply, "error");
    const Value* message = error ? json::find_member(*error, "message") : nullptr;
    if (message && message->get<std::string>()) return *message->get<std::string>();
    return {};
}

std::string line_of(const char* type, json::Object part) {
    return json::to_compact(Value(json::Object{{"type", Value(type)}, {"part", Value(std::move(part))}}));
}

}  // namespace

TurnOutcome open_router_turn(const OpenRouterSettings& settings, const TurnRequest& turn,
                             std::vector<std::pair<std::string, std::string>>& history, TurnSink& sink,
                             std::stop_token stop) {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready || !settings.api_key) return {.started = false, .error = "OpenRouter is not configured on this node"};
    CURL* curl = curl_easy_init();
    if (!curl) return {.started = false, .error = "could not start an HTTP request"};

    Transfer transfer{.curl = curl, .sink = &sink, .stop = stop};
    auto body = request_body(turn, history);
    auto url = settings.base_url + "/chat/completions";
    auto auth = "Authorization: Bearer " + *settings.api_key;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, auth.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, request_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    sink.line(line_of("step_start", {}));
    sink.reading({.events = {wire::agent_event::Init{std::nullopt, turn.model.value_or(default_model)}}});
    CURLcode done = curl_easy_perform(curl);
    // The last line may come without its newline.
    if (done == CURLE_OK && good_status(curl) && !transfer.pending.empty()) stream_line(transfer, transfer.pending);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    auto failed = [&](std::string message, bool sign_in = false) {
        sink.line(json::to_compact(Value(json::Object{
            {"type", Value("error")}, {"error", Value(json::Object{{"message", Value(message)}})}})));
        sink.reading({.events = {wire::agent_event::Error{message}}, .sign_in_needed = sign_in});
        return TurnOutcome{.exit_code = 1, .started = true, .error = std::move(message)};
    };
    if (done != CURLE_OK) {
        if (transfer.too_big) return failed("OpenRouter's answer was too large");
        return failed(fmt::format("OpenRouter could not be reached: {}", curl_easy_strerror(done)));
    }
    std::optional<Value> reply;
    if (transfer.streamed) {
        reply = Value(json::Object{});
    } else if (auto parsed = json::parse(transfer.body)) {
        reply = std::move(*parsed);
    }
    if (status == 401 || status == 403) {
        auto detail = reply ? error_text(*reply) : std::string();
        return failed(fmt::format("OpenRouter refused the API key{}{}", detail.empty() ? "" : ": ", detail), true);
    }
    if (status < 200 || status >= 300 || !reply) {
        auto detail = reply ? error_text(*reply) : std::string();
        return failed(fmt::format("OpenRouter answered HTTP {}{}{}", status, detail.empty() ? "" : ": ", detail));
    }
    if (!transfer.error.empty()) return failed(fmt::format("OpenRouter stopped the answer: {}", transfer.error));
    std::optional<std::string> text;
    if (transfer.streamed) {
        text = transfer.text;
    } else if ((text = answer_text(*reply, "message"))) {
        // A whole answer where a stream was asked for.
        sink.reading({.events = {wire::agent_event::TextDelta{*text}}});
    }
    if (!text) return failed("OpenRouter's answer held no message");
    sink.line(line_of("text", {{"text", Value(*text)}}));
    history.emplace_back("user", turn.prompt);
    history.emplace_back("assistant", *text);
    return {.exit_code = 0, .started = true};
}

}  // namespace vesk::daemon::agents
