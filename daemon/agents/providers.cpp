#include "daemon/agents/providers.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>

namespace vesk::daemon::agents {
namespace {

namespace ev = wire::agent_event;
using json::Value;

// A tool's input is told in this many bytes at most.
constexpr std::size_t input_summary_bytes = 200;

const Value* member(const Value* v, std::string_view name) {
    if (!v) return nullptr;
    const Value* m = json::find_member(*v, name);
    return m && !m->is_null() ? m : nullptr;
}

std::optional<std::string> text(const Value* v, std::string_view name) {
    const Value* m = member(v, name);
    if (!m) return std::nullopt;
    if (const auto* s = m->get<std::string>()) return *s;
    return std::nullopt;
}

bool truth(const Value* v, std::string_view name) {
    const Value* m = member(v, name);
    const bool* b = m ? m->get<bool>() : nullptr;
    return b && *b;
}

std::string summary_of(const Value* input) {
    if (!input) return {};
    std::string out = input->get<std::string>() ? *input->get<std::string>() : json::to_compact(*input);
    if (out.size() > input_summary_bytes) {
        out.resize(input_summary_bytes);
        // No cut UTF-8 sequence at the end.
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
        if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
        out += "…";
    }
    return out;
}

const json::Array* items(const Value* v, std::string_view name) {
    const Value* m = member(v, name);
    return m ? m->get<json::Array>() : nullptr;
}

void add_if_sign_in(LineReading& r, const std::optional<std::string>& t) {
    if (t && says_sign_in_needed(*t)) r.sign_in_needed = true;
}

// Claude's `--mcp-config` JSON: its tool servers inherit its environment.
std::string claude_mcp_config(const std::vector<McpServer>& servers) {
    json::Object named;
    for (const auto& s : servers) {
        json::Array args;
        for (const auto& a : s.args) args.emplace_back(a);
        named.emplace_back(s.name, Value(json::Object{{"command", Value(s.command)}, {"args", Value(std::move(args))}}));
    }
    return json::to_compact(Value(json::Object{{"mcpServers", Value(std::move(named))}}));
}

// A TOML basic string.
std::string toml_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20 || u == 0x7f) {
            static constexpr char hex[] = "0123456789ABCDEF";
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 0xf];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string toml_strings(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += ',';
        out += toml_string(items[i]);
    }
    return out + "]";
}

// Claude: its streaming JSON protocol, the prompt as a user message on
// standard input.
Invocation claude_invocation(const TurnRequest& t) {
    Invocation out;
    out.argv = {"claude", "-p", "--output-format", "stream-json", "--input-format", "stream-json", "--verbose"};
    if (t.resume_id) out.argv.insert(out.argv.end(), {"--resume", *t.resume_id});
    if (t.model) out.argv.insert(out.argv.end(), {"--model", *t.model});
    if (t.permission_mode) out.argv.insert(out.argv.end(), {"--permission-mode", *t.permission_mode});
    if (t.ask_permissions) out.argv.insert(out.argv.end(), {"--permission-prompt-tool", "stdio"});
    if (t.mcp_config_file) {
        out.argv.insert(out.argv.end(), {"--mcp-config", *t.mcp_config_file});
    } else if (!t.mcp_servers.empty()) {
        out.argv.insert(out.argv.end(), {"--mcp-config", claude_mcp_config(t.mcp_servers)});
    }
    out.argv.insert(out.argv.end(), t.extra_args.begin(), t.extra_args.end());
    json::Object content{{"type", Value("text")}, {"text", Value(t.prompt)}};
    json::Object message{{"role", Value("user")}, {"content", Value(json::Array{Value(std::move(content))})}};
    json::Object line{{"type", Value("user")}, {"message", Value(std::move(message))}};
    out.input = json::to_compact(Value(std::move(line))) + "\n";
    return out;
}

LineReading claude_line(const Value& line) {
    LineReading r;
    auto type = text(&line, "type").value_or("");
    if (type == "system" && text(&line, "subtype") == "init") {
        r.resume_id = text(&line, "session_id");
        r.model = text(&line, "model");
        r.events.push_back(ev::Init{r.resume_id, r.model});
    } else if (type == "stream_event") {
        const Value* event = member(&line, "event");
        const Value* delta = member(event, "delta");
        if (text(event, "type") == "content_block_delta") {
            auto kind = text(delta, "type");
            if (kind == "text_delta") r.events.push_back(ev::TextDelta{text(delta, "text").value_or("")});
            if (kind == "thinking_delta") r.events.push_back(ev::Reasoning{text(delta, "thinking").value_or("")});
        }
    } else if (type == "assistant") {
        if (const auto* content = items(member(&line, "message"), "content")) {
            for (const auto& item : *content) {
                auto kind = text(&item, "type");
                if (kind == "text") {
                    auto t = text(&item, "text").value_or("");
                    r.events.push_back(ev::TextDelta{t});
                } else if (kind == "thinking") {
                    r.events.push_back(ev::Reasoning{text(&item, "thinking").value_or("")});
                } else if (kind == "tool_use") {
                    r.events.push_back(ev::ToolCallStarted{text(&item, "id").value_or(""),
                                                           text(&item, "name").value_or("tool"),
                                                           summary_of(member(&item, "input"))});
                }
            }
        }
        if (member(&line, "error")) add_if_sign_in(r, json::to_compact(line));
    } else if (type == "user") {
        if (const auto* content = items(member(&line, "message"), "content")) {
            for (const auto& item : *content) {
                if (text(&item, "type") != "tool_result") continue;
                r.events.push_back(ev::ToolCallFinished{text(&item, "tool_use_id").value_or(""),
                                                        !truth(&item, "is_error")});
            }
        }
    } else if (type == "result") {
        bool failed = truth(&line, "is_error") || text(&line, "subtype").value_or("success") != "success";
        auto summary = text(&line, "result").value_or("");
        r.events.push_back(ev::Result{!failed, summary, line});
        if (failed) add_if_sign_in(r, json::to_compact(line));
    }
    return r;
}

// Codex: `exec --json`, the prompt read from standard input ("-").
Invocation codex_invocation(const TurnRequest& t) {
    Invocation out;
    out.argv = {"codex", "exec", "--json", "--skip-git-repo-check"};
    if (t.model) out.argv.insert(out.argv.end(), {"--model", *t.model});
    auto overrides = codex_mcp_overrides(t.mcp_servers);
    out.argv.insert(out.argv.end(), overrides.begin(), overrides.end());
    out.argv.insert(out.argv.end(), t.extra_args.begin(), t.extra_args.end());
    if (t.resume_id) out.argv.insert(out.argv.end(), {"resume", *t.resume_id});
    out.argv.push_back("-");
    out.input = t.prompt;
    return out;
}

std::string codex_item_text(const Value* item) {
    for (auto name : {"text", "message", "content", "command"}) {
        if (auto t = text(item, name); t && !t->empty()) return *t;
    }
    return {};
}

LineReading codex_line(const Value& line) {
    LineReading r;
    auto type = text(&line, "type").value_or("");
    if (type == "thread.started") {
        r.resume_id = text(&line, "thread_id");
        r.events.push_back(ev::Init{r.resume_id, std::nullopt});
    } else if (type == "item.started" || type == "item.completed") {
        const Value* item = member(&line, "item");
        auto kind = text(item, "item_type").value_or(text(item, "type").value_or(""));
        bool done = type == "item.completed";
        if (kind == "agent_message") {
            if (done) r.events.push_back(ev::TextDelta{codex_item_text(item)});
        } else if (kind == "reasoning") {
            if (done) r.events.push_back(ev::Reasoning{codex_item_text(item)});
        } else if (!kind.empty()) {
            auto id = text(item, "id").value_or("");
            if (!done) {
                r.events.push_back(ev::ToolCallStarted{id, kind, summary_of(member(item, "command"))});
            } else {
                const Value* code = member(item, "exit_code");
                bool failed = text(item, "status") == "failed" ||
                              (code && code->get<std::uint64_t>() && *code->get<std::uint64_t>() != 0);
                r.events.push_back(ev::ToolCallFinished{id, !failed});
            }
        }
    } else if (type == "turn.completed") {
        r.events.push_back(ev::Result{true, "", line});
    } else if (type == "turn.failed" || type == "error") {
        auto message = text(&line, "message").value_or(text(member(&line, "error"), "message").value_or("the turn failed"));
        r.events.push_back(ev::Error{message});
        if (type == "turn.failed") r.events.push_back(ev::Result{false, message, line});
        add_if_sign_in(r, message);
    }
    return r;
}

// OpenCode: `run --format json`, the prompt after `--` so that it is never
// taken for an option.
Invocation open_code_invocation(const TurnRequest& t) {
    Invocation out;
    out.argv = {"opencode", "run", "--format", "json"};
    if (t.resume_id) out.argv.insert(out.argv.end(), {"--session", *t.resume_id});
    if (t.model) out.argv.insert(out.argv.end(), {"--model", *t.model});
    out.argv.insert(out.argv.end(), t.extra_args.begin(), t.extra_args.end());
    out.argv.insert(out.argv.end(), {"--", t.prompt});
    return out;
}

LineReading open_code_line(const Value& line) {
    LineReading r;
    auto type = text(&line, "type").value_or("");
    const Value* part = member(&line, "part");
    auto session = text(&line, "sessionID");
    if (!session) session = text(part, "sessionID");
    if (type == "step_start") {
        r.resume_id = session;
        r.events.push_back(ev::Init{session, std::nullopt});
    } else if (type == "text") {
        if (auto t = text(part, "text"); t && !t->empty()) r.events.push_back(ev::TextDelta{*t});
    } else if (type == "reasoning") {
        if (auto t = text(part, "text"); t && !t->empty()) r.events.push_back(ev::Reasoning{*t});
    } else if (type == "tool_use") {
        const Value* state = member(part, "state");
        auto id = text(part, "id").value_or(text(part, "callID").value_or(""));
        r.events.push_back(ev::ToolCallStarted{id, text(part, "tool").value_or("tool"), summary_of(member(state, "input"))});
        auto status = text(state, "status");
        if (status == "completed" || status == "error") r.events.push_back(ev::ToolCallFinished{id, status == "completed"});
    } else if (type == "error") {
        const Value* error = member(&line, "error");
        auto message = text(member(error, "data"), "message");
        if (!message) message = text(error, "message");
        r.events.push_back(ev::Error{message.value_or("OpenCode reported an error")});
        add_if_sign_in(r, message);
    }
    return r;
}

}  // namespace

// Codex starts a tool server with a clean environment but for the variables
// its `env_vars` names. Codex splits the key at its dots: a server's name is
// a bare word of ours.
std::vector<std::string> codex_mcp_overrides(const std::vector<McpServer>& servers) {
    std::vector<std::string> out;
    for (const auto& s : servers) {
        auto key = "mcp_servers." + s.name;
        for (auto [field, value] : {std::pair{"command", toml_string(s.command)}, std::pair{"args", toml_strings(s.args)},
                                    std::pair{"env_vars", toml_strings(s.env_names)}}) {
            out.insert(out.end(), {"-c", key + "." + field + "=" + value});
        }
    }
    return out;
}

namespace {

const std::array<Provider, 4>& providers() {
    static const std::array<Provider, 4> table{{
        {.id = wire::AgentProvider::Claude,
         .program = "claude",
         .invocation = claude_invocation,
         .read_line = claude_line,
         .login_argv = {"claude", "auth", "login"},
         .login_needs_code = true,
         .asks_permissions = true},
        {.id = wire::AgentProvider::Codex,
         .program = "codex",
         .invocation = codex_invocation,
         .read_line = codex_line,
         .login_argv = {"codex", "login", "--device-auth"}},
        {.id = wire::AgentProvider::OpenCode,
         .program = "opencode",
         .daemon_result = true,
         .invocation = open_code_invocation,
         .read_line = open_code_line},
        // Spoken to over HTTP; its replies are written as OpenCode's lines.
        {.id = wire::AgentProvider::OpenRouter, .program = "", .daemon_result = true, .read_line = open_code_line},
    }};
    return table;
}

}  // namespace

const Provider& provider(wire::AgentProvider id) {
    for (const auto& p : providers()) {
        if (p.id == id) return p;
    }
    return providers().front();
}

std::string_view provider_name(wire::AgentProvider id) {
    switch (id) {
        case wire::AgentProvider::Claude: return "Claude";
        case wire::AgentProvider::Codex: return "Codex";
        case wire::AgentProvider::OpenCode: return "OpenCode";
        case wire::AgentProvider::OpenRouter: return "OpenRouter";
    }
    return "the agent";
}

const Provider* login_provider(const std::vector<std::string>& argv) {
    if (argv.empty()) return nullptr;
    auto program = std::filesystem::path(argv.front()).filename().string();
    for (const auto& p : providers()) {
        if (p.login_argv.empty() || p.login_argv.size() != argv.size() || p.login_argv.front() != program) continue;
        if (std::equal(p.login_argv.begin() + 1, p.login_argv.end(), argv.begin() + 1)) return &p;
    }
    return nullptr;
}

bool says_sign_in_needed(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    for (std::string_view sign : {"please run /login", "invalid api key", "not logged in", "authentication_error",
                                  "please log in", "login required", "codex login", "oauth token has expired"}) {
        if (lower.find(sign) != std::string::npos) return true;
    }
    return false;
}

std::string user_record(std::string_view text, std::int64_t at_ms) {
    json::Object o{{"type", Value("vesk_user")}, {"text", Value(std::string(text))}, {"at", Value(at_ms)}};
    return json::to_compact(Value(std::move(o)));
}

std::string stderr_record(std::string_view line) {
    json::Object o{{"type", Value("stderr")}, {"data", Value(std::string(line))}};
    return json::to_compact(Value(std::move(o)));
}

std::string result_record(bool success, const std::optional<std::string>& error) {
    json::Object o{{"type", Value("vesk_result")}, {"success", Value(success)}};
    o.emplace_back("error", error ? Value(*error) : Value());
    return json::to_compact(Value(std::move(o)));
}

std::optional<PermissionAsk> permission_ask(const Value& line) {
    if (text(&line, "type") != "control_request") return std::nullopt;
    const Value* request = member(&line, "request");
    auto id = text(&line, "request_id");
    if (!id || text(request, "subtype") != "can_use_tool") return std::nullopt;
    const Value* input = member(request, "input");
    return PermissionAsk{*id, input ? *input : Value(json::Object{})};
}

std::string permission_allowed(const PermissionAsk& ask, const std::map<std::string, std::string>& answers) {
    Value input = ask.input;
    if (!answers.empty()) {
        if (auto* fields = input.get<json::Object>()) {
            json::Object given;
            for (const auto& [question, answer] : answers) given.emplace_back(question, Value(answer));
            std::erase_if(*fields, [](const auto& f) { return f.first == "answers"; });
            fields->emplace_back("answers", Value(std::move(given)));
        }
    }
    json::Object allow{{"behavior", Value("allow")}, {"updatedInput", std::move(input)}};
    json::Object response{{"subtype", Value("success")}, {"request_id", Value(ask.request_id)},
                          {"response", Value(std::move(allow))}};
    json::Object line{{"type", Value("control_response")}, {"response", Value(std::move(response))}};
    return json::to_compact(Value(std::move(line)));
}

std::int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace vesk::daemon::agents
