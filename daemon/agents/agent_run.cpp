// One agent session's turns: the prompt recorded, the provider's program
// run with its lines passed on, and what the turn's end means for the
// session (idle, a sign-in, or its end).
#include "daemon/agents/agent_run.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "daemon/agents/agent_sessions_impl.hpp"
#include "platform/run.hpp"
#include "util/threads.hpp"
#include "util/log.hpp"
#include "wire/messages/a.hpp"
#include "wire/messages/sessions.hpp"

namespace vesk::daemon::agents {
namespace {

namespace m = wire::msg;
namespace ev = wire::agent_event;

const auto& logger() {
    static auto l = log::get("veskd::agents");
    return l;
}

// What a prompt sent as terminal input ends with.
std::string prompt_of(std::string_view data) {
    while (!data.empty() && (data.back() == '\r' || data.back() == '\n')) data.remove_suffix(1);
    return std::string(data);
}

// The exit code of an ended program, as terminal sessions tell it.
std::optional<int> exit_code_of(const platform::RunOutcome& o) {
    if (o.exit_code) return o.exit_code;
    if (o.signal) return 128 + *o.signal;
    return std::nullopt;
}

}  // namespace

AgentRun::AgentRun(AgentSessions::Impl& host, AgentSpawn spawn, Uuid id)
    : host_(host), spawn_(std::move(spawn)), id_(id), run_id_(Uuid::random_v4()) {
    if (spawn_.prompt) prompts_.push_back(*spawn_.prompt);
    transcript_.open(host_.transcript_path(id_), std::ios::app | std::ios::binary);
}

AgentRun::~AgentRun() {
    // The last holder may be the turn thread itself, which cannot wait for
    // itself: it is ending anyway.
    if (thread_.joinable() && thread_.get_id() == std::this_thread::get_id()) thread_.detach();
}

Status AgentRun::start() {
    auto started = start_thread<std::jthread>([self = shared_from_this()](std::stop_token stop) {
        run_to_end([&] { self->loop(stop); },
                   [](std::string_view what) { logger()->error("an agent run's thread caught: {}", what); });
    });
    if (!started) {
        std::lock_guard lock(mutex_);
        finished_ = true;
        return fail(started.error());
    }
    thread_ = std::move(*started);
    return {};
}

Status AgentRun::input(std::string_view data) {
    auto prompt = prompt_of(data);
    if (prompt.empty()) return fail("an agent session takes a prompt, not an empty line");
    std::lock_guard lock(mutex_);
    if (stopping_ || finished_) return fail("the session's program has ended");
    prompts_.push_back(std::move(prompt));
    wake_.notify_all();
    return {};
}

void AgentRun::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    thread_.request_stop();
    wake_.notify_all();
}

void AgentRun::join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

bool AgentRun::finished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void AgentRun::loop(std::stop_token stop) {
    bool ends = false;
    while (!ends) {
        std::string prompt;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, stop, [&] { return !prompts_.empty() || stopping_; });
            if (stopping_ || stop.stop_requested()) break;
            prompt = std::move(prompts_.front());
            prompts_.pop_front();
        }
        ends = !turn(prompt, stop);
    }
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
        prompts_.clear();
    }
    // A killed session is finished here too: its kill waits for it.
    if (!ends) host_.sessions.finish(id_, std::nullopt);
    host_.run_finished(id_);
}

bool AgentRun::turn(const std::string& prompt, std::stop_token stop) {
    run_id_ = Uuid::random_v4();
    sign_in_needed_ = false;
    line(user_record(prompt, now_ms()));
    set_working(true);

    TurnRequest request{.prompt = prompt,
                        .model = spawn_.model,
                        .permission_mode = spawn_.permission_mode,
                        .mcp_servers = spawn_.mcp_servers,
                        .mcp_config_file = spawn_.mcp_config_file,
                        .extra_args = spawn_.extra_args};
    request.ask_permissions = spawn_.ask_permissions && provider(spawn_.provider).asks_permissions &&
                              spawn_.permission_mode != "bypassPermissions";
    if (auto record = host_.sessions.find(id_); record && record->agent) request.resume_id = record->agent->resume_id;

    const auto& p = provider(spawn_.provider);
    TurnOutcome outcome = p.program.empty() ? open_router_turn(host_.open_router(), request, history_, *this, stop)
                                            : run_program_turn(request, stop);
    if (p.daemon_result && outcome.started) {
        bool success = outcome.exit_code == 0 && !outcome.error;
        line(result_record(success, outcome.error));
        event(ev::Result{success, outcome.error.value_or(""), std::nullopt});
    }
    if (stop.stop_requested()) return true;  // killed: the loop finishes the session
    set_working(false);
    host_.remember(id_);

    // A one-turn session ends here, also when it cannot sign in (no one
    // sends its prompt again); a crash ends it below with its status.
    bool crashed = outcome.exit_code != 0 && !p.program.empty();
    if (spawn_.single_turn && outcome.started && (sign_in_needed_ || !crashed)) {
        bool success = outcome.exit_code == 0 && !outcome.error && !sign_in_needed_;
        host_.sessions.finish(id_, success ? 0 : 1);
        return false;
    }
    if (sign_in_needed_) {
        // The session stays: once signed in, the user sends the prompt again.
        tell_all(m::AgentAuthRequired{
            .session_id = id_,
            .run_as_user = std::nullopt,
            .working_dir = spawn_.working_dir.string(),
            .provider = spawn_.provider,
            .detail = fmt::format("{} has no valid login on this node.", provider_name(spawn_.provider))});
        return true;
    }
    if (!outcome.started) {
        auto message = outcome.error.value_or("the agent's program could not be started");
        line(stderr_record(message));
        event(ev::Error{message});
        host_.sessions.finish(id_, 127);
        return false;
    }
    if (outcome.exit_code != 0 && !p.program.empty()) {
        logger()->info("agent session {}: {} ended with {}", id_.to_string(), p.program, outcome.exit_code.value_or(-1));
        event(ev::Error{fmt::format("{} ended with exit code {}", p.program, outcome.exit_code.value_or(-1))});
        host_.sessions.finish(id_, outcome.exit_code);
        return false;
    }
    auto record = host_.sessions.find(id_);
    tell_all(m::AgentIdle{.session_id = id_,
                                .chat_id = spawn_.chat_id,
                                .session_name = record ? record->name : spawn_.name,
                                .working_dir = spawn_.working_dir.string(),
                                .detail = "The agent finished its turn and waits for input."});
    return true;
}

TurnOutcome AgentRun::run_program_turn(const TurnRequest& request, std::stop_token stop) {
    auto invocation = provider(spawn_.provider).invocation(request);
    std::shared_ptr<platform::InputChannel> channel;
    if (request.ask_permissions) {
        channel = std::make_shared<platform::InputChannel>();
        std::lock_guard lock(mutex_);
        input_ = channel;
        asks_.clear();
    }
    platform::RunOptions options{
        .argv = invocation.argv,
        .working_dir = spawn_.working_dir,
        .max_output_bytes = 0,
        .stop = stop,
        .input = invocation.input,
        .on_line =
            [&](bool from_stderr, std::string_view text) {
                if (from_stderr) return stderr_line(std::string(text));
                line(std::string(text));
                auto parsed = json::parse(text);
                if (!parsed) return;
                if (channel) waits_for(*parsed, *channel);
                reading(provider(spawn_.provider).read_line(*parsed));
            },
    };
    options.input_channel = channel;
    // None of the daemon's credentials, unless the spawn hands one on.
    auto env = program_environment(id_);
    for (const auto& [name, value] : spawn_.env) env[name] = value;
    for (const auto& [name, value] : env) {
        if (value) options.env[name] = *value;
        else options.unset_env.push_back(name);
    }
    auto ran = platform::run_program(options);
    if (channel) {
        std::lock_guard lock(mutex_);
        input_.reset();
        asks_.clear();
    }
    if (!ran) return {.started = false, .error = ran.error().report()};
    return {.exit_code = exit_code_of(*ran), .started = true};
}

// A program asking may wait on its input: it stays open until the turn's
// result, and each request is remembered until it is answered.
void AgentRun::waits_for(const json::Value& parsed, platform::InputChannel& channel) {
    if (auto ask = permission_ask(parsed)) {
        std::lock_guard lock(mutex_);
        asks_.push_back(std::move(*ask));
    } else if (const auto* type = json::find_member(parsed, "type"); type && type->get<std::string>() &&
                                                                     *type->get<std::string>() == "result") {
        channel.close();
    }
}

Status AgentRun::approve(const std::vector<std::string>& request_ids, const AgentSessions::PermissionAnswers& answers) {
    if (request_ids.empty()) return fail("no permission request was named");
    std::shared_ptr<platform::InputChannel> input;
    std::vector<std::string> replies;
    {
        std::lock_guard lock(mutex_);
        for (const auto& id : request_ids) {
            if (!input_ || std::ranges::find(asks_, id, &PermissionAsk::request_id) == asks_.end()) {
                return fail(fmt::format("no permission request is waiting with the id {}", id));
            }
        }
        static const std::map<std::string, std::string> none;
        for (const auto& id : request_ids) {
            auto found = std::ranges::find(asks_, id, &PermissionAsk::request_id);
            if (found == asks_.end()) continue;  // named twice
            auto given = answers.find(id);
            replies.push_back(permission_allowed(*found, given == answers.end() ? none : given->second));
            asks_.erase(found);
        }
        input = input_;
    }
    // The transcript shows each request answered before the agent goes on.
    for (const auto& reply : replies) {
        line(reply);
        input->write(reply + "\n");
    }
    return {};
}

void AgentRun::line(const std::string& text) {
    std::lock_guard lock(line_mutex_);
    if (transcript_) {
        transcript_ << text << '\n';
        transcript_.flush();
    }
    host_.sessions.feed(id_, text + "\n");
    if (spawn_.on_line) spawn_.on_line(text);
}

void AgentRun::reading(LineReading r) {
    if (r.sign_in_needed) sign_in_needed_ = true;
    if (r.resume_id || r.model) {
        auto record = host_.sessions.update_agent(id_, [&](AgentSide& a) {
            if (r.resume_id) a.resume_id = r.resume_id;
            if (r.model) a.model = r.model;
        });
        if (record) host_.changed(*record);
        if (r.resume_id && spawn_.on_resume_id) spawn_.on_resume_id(*r.resume_id);
    }
    for (auto& e : r.events) event(std::move(e));
}

void AgentRun::stderr_line(const std::string& text) {
    if (says_sign_in_needed(text)) sign_in_needed_ = true;
    line(stderr_record(text));
    event(ev::Stderr{text});
}

// Events go out after the output frames fed before them.
void AgentRun::event(wire::AgentEvent e) {
    auto text = wire::write_server_message(m::AgentEvent{run_id_, std::move(e)});
    host_.sessions.feed(id_, {}, [host = &host_, id = id_, text = std::move(text)] { host->push_followers(id, text); });
}

void AgentRun::tell_all(const wire::ServerMessage& message) {
    auto text = wire::write_server_message(message);
    host_.sessions.feed(id_, {}, [host = &host_, text = std::move(text)] { host->push_all_text(text); });
}

void AgentRun::set_working(bool working) {
    auto record = host_.sessions.update_agent(id_, [&](AgentSide& a) { a.working = working; });
    if (record) host_.changed(*record);
    if (spawn_.on_working) spawn_.on_working(working);
}

}  // namespace vesk::daemon::agents
