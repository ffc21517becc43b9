#include "daemon/agents/agent_sessions.hpp"

#include <fstream>
#include <regex>

#include <fmt/format.h>

#include "daemon/agents/agent_run.hpp"
#include "daemon/agents/agent_sessions_impl.hpp"
#include "daemon/projects/files.hpp"
#include "daemon/sessions/output.hpp"
#include "daemon/sessions/session_info.hpp"
#include "util/log.hpp"
#include "wire/messages/sessions.hpp"

namespace vesk::daemon::agents {
namespace {

namespace m = wire::msg;

const auto& logger() {
    static auto l = log::get("veskd::agents");
    return l;
}

// What a sign-in terminal has printed is looked at up to this much.
constexpr std::size_t login_scan_bytes = 64 * 1024;

// Terminal output without its escape sequences.
std::string plain_text(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        char c = in[i];
        if (c != '\x1b') {
            if (c != '\r') out += c;
            continue;
        }
        if (i + 1 < in.size() && in[i + 1] == '[') {
            i += 2;
            while (i < in.size() && !(in[i] >= 0x40 && in[i] <= 0x7e)) ++i;
        } else if (i + 1 < in.size() && in[i + 1] == ']') {
            // An operating-system command ends with BEL or ESC \ (links, titles).
            i += 2;
            while (i < in.size() && in[i] != '\x07' && !(in[i] == '\x1b' && i + 1 < in.size() && in[i + 1] == '\\')) ++i;
            if (i < in.size() && in[i] == '\x1b') ++i;
        } else {
            ++i;
        }
    }
    return out;
}

}  // namespace

// Watches a provider's sign-in terminal for the sign-in page (and the code
// to enter there) and tells everyone once.
class LoginWatch : public OutputSubscriber {
public:
    LoginWatch(AgentSessions::Impl& host, Uuid terminal, const Provider& p)
        : host_(host), terminal_(terminal), provider_(p) {}

    bool offer_output(const SharedBytes& frame, bool /*past_budget*/) override {
        std::lock_guard lock(mutex_);
        if (told_ || seen_.size() >= login_scan_bytes) return true;
        if (frame->size() > output_frame_header_bytes) seen_.append(frame->substr(output_frame_header_bytes));
        scan();
        return true;
    }
    void output_lagged(const Uuid&, std::uint64_t) override {}

private:
    void scan() {
        static const std::regex url(R"(https?://[^\s"'<>]+)");
        static const std::regex code(R"(\b([A-Z0-9]{4}-[A-Z0-9]{4,5})\b)");
        auto text = plain_text(seen_);
        // Only what a blank has closed: a link may still be arriving.
        auto end = text.find_last_of(" \t\n");
        if (end == std::string::npos) return;
        text.resize(end + 1);
        std::smatch found;
        if (!std::regex_search(text, found, url)) return;
        m::AgentLoginPrompt prompt{.session_id = terminal_,
                                   .provider = provider_.id,
                                   .url = found.str(0),
                                   .needs_code = provider_.login_needs_code};
        if (!provider_.login_needs_code) {
            // A device sign-in: the code to enter comes with the link.
            std::smatch c;
            auto after = found.suffix().str();
            if (!std::regex_search(after, c, code) && !std::regex_search(text, c, code)) return;
            prompt.user_code = c.str(1);
        }
        told_ = true;
        host_.push_all(prompt);
    }

    AgentSessions::Impl& host_;
    Uuid terminal_;
    const Provider& provider_;
    std::mutex mutex_;
    std::string seen_;
    bool told_ = false;
};

std::filesystem::path AgentSessions::Impl::transcript_path(const Uuid& id) const {
    return options.transcripts_dir / (id.to_string() + ".jsonl");
}

void AgentSessions::Impl::remember(const Uuid& id) {
    auto record = sessions.find(id);
    if (!record) return;
    if (auto stored = store.put_agent_session({.info = session_info(*record, options.node_id)}); !stored) {
        logger()->warn("agent session {}: {}", id.to_string(), stored.error().report());
    }
}

void AgentSessions::Impl::erase_locked(const Uuid& id) {
    std::error_code ec;
    std::filesystem::remove(transcript_path(id), ec);
    if (ec) logger()->warn("agent session {}: removing its transcript: {}", id.to_string(), ec.message());
    if (auto gone = store.delete_agent_session(id); !gone) {
        logger()->warn("agent session {}: {}", id.to_string(), gone.error().report());
    }
    before.erase(id);
}

void AgentSessions::Impl::run_finished(const Uuid& id) {
    std::lock_guard lock(mutex);
    auto it = runs.find(id);
    if (it == runs.end()) return;
    done.push_back(std::move(it->second));
    runs.erase(it);
}

void AgentSessions::Impl::push_all(const wire::ServerMessage& message) {
    push_all_text(wire::write_server_message(message));
}

void AgentSessions::Impl::push_all_text(const std::string& text) {
    std::lock_guard lock(mutex);
    if (outlet) outlet->to_all(text);
}

void AgentSessions::Impl::push_followers(const Uuid& id, const std::string& text) {
    std::lock_guard lock(mutex);
    if (outlet) outlet->to_followers(id, text);
}

void AgentSessions::Impl::changed(const SessionRecord& record) {
    std::lock_guard lock(mutex);
    if (outlet) outlet->session_changed(record);
}

AgentSessions::AgentSessions(SessionManager& sessions, Store& store, AgentSessionsOptions options)
    : impl_(std::make_unique<Impl>(sessions, store, std::move(options))) {
    if (auto made = ensure_private_dir(impl_->options.transcripts_dir); !made) {
        logger()->warn("agent transcripts: {}", made.error().report());
    }
    // The programs of the agent sessions did not survive the last daemon:
    // those sessions ended with it.
    if (auto ended = store.end_agent_sessions(); ended && *ended > 0) {
        logger()->info("{} agent sessions of the last run marked ended", *ended);
    }
    if (auto all = store.agent_sessions()) {
        for (auto& s : *all) impl_->before.emplace(s.info.id, std::move(s));
    }
}

AgentSessions::~AgentSessions() { stop(); }

void AgentSessions::set_outlet(AgentOutlet* outlet) {
    std::lock_guard lock(impl_->mutex);
    impl_->outlet = outlet;
}

Result<SessionRecord> AgentSessions::spawn(AgentSpawn request) {
    std::vector<std::shared_ptr<AgentRun>> ended;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopping) return fail("the daemon is stopping");
        ended.swap(impl_->done);
    }
    for (auto& run : ended) run->join();

    const auto& p = provider(request.provider);
    if (p.program.empty() && !impl_->open_router().api_key) {
        return fail("Configure OPENROUTER_API_KEY or [openrouter].api_key on this node, then retry.");
    }
    auto id = request.id.value_or(Uuid::random_v4());
    auto run = std::make_shared<AgentRun>(*impl_, request, id);
    NewSession session{.argv = {},
                       .working_dir = request.working_dir,
                       .name = request.name,
                       .command = p.program.empty() ? std::nullopt : std::optional<std::string>(p.program),
                       .tags = request.tags,
                       .hidden = request.hidden,
                       .id = id,
                       .driver = run,
                       .agent = AgentSide{.provider = request.provider,
                                          .model = request.model,
                                          .resume_id = request.resume_id}};
    if (!p.program.empty()) session.argv = {std::string(p.program)};
    session.project_id = request.project_id;
    std::error_code ec;
    if (!std::filesystem::is_directory(request.working_dir, ec)) {
        return fail(fmt::format("the working directory {} does not exist", request.working_dir.string()));
    }
    VESK_TRY(auto record, impl_->sessions.create(std::move(session)));
    {
        std::lock_guard lock(impl_->mutex);
        impl_->runs[id] = run;
    }
    if (auto started = run->start(); !started) {
        impl_->sessions.finish(id, std::nullopt);
        impl_->run_finished(id);
        return fail(fmt::format("cannot run the agent: {}", started.error().message()));
    }
    impl_->remember(id);
    logger()->info("agent session {} ({}) in {}", id.to_string(), provider_name(request.provider),
                   request.working_dir.string());
    return record;
}

void AgentSessions::terminal_started(const SessionRecord& record) {
    const Provider* p = login_provider(record.argv);
    if (!p) return;
    auto watch = std::make_shared<LoginWatch>(*impl_, record.id, *p);
    {
        std::lock_guard lock(impl_->mutex);
        impl_->logins[record.id] = watch;
    }
    impl_->sessions.subscribe(record.id, watch, 0);
}

void AgentSessions::session_completed(const SessionRecord& last, std::optional<int> exit_code) {
    bool login = false;
    {
        std::lock_guard lock(impl_->mutex);
        login = impl_->logins.erase(last.id) > 0;
    }
    if (login) {
        impl_->push_all(m::AgentLoginCompleted{.session_id = last.id, .success = exit_code == 0, .exit_code = exit_code});
        return;
    }
    if (!last.agent) return;
    std::function<void()> then;
    {
        // Under the lock `forget` takes: a session forgotten before its end
        // is not recorded again, one forgotten after it loses the record.
        std::lock_guard lock(impl_->mutex);
        if (impl_->forgotten.contains(last.id)) {
            impl_->erase_locked(last.id);
            if (auto it = impl_->forget_after_end.find(last.id); it != impl_->forget_after_end.end()) {
                then = std::move(it->second);
                impl_->forget_after_end.erase(it);
            }
        } else {
            StoredAgentSession stored{.info = session_info(last, impl_->options.node_id), .ended = true, .exit_code = exit_code};
            stored.info.agent_working = false;
            if (auto put = impl_->store.put_agent_session(stored); !put) {
                logger()->warn("agent session {}: {}", last.id.to_string(), put.error().report());
            }
        }
    }
    if (then) then();
}

void AgentSessions::forget(const Uuid& id, std::function<void()> then) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->forgotten.insert(id);
        // A killed session has left the table, but its run goes on until
        // its program has ended; its end is told after that.
        if (impl_->runs.contains(id) || impl_->sessions.find(id)) {
            impl_->forget_after_end[id] = std::move(then);
            return;
        }
        impl_->erase_locked(id);
    }
    if (then) then();
}

std::optional<std::vector<std::string>> AgentSessions::transcript(const Uuid& id) const {
    bool known = impl_->sessions.find(id).has_value() || impl_->sessions.ended(id).has_value();
    {
        std::lock_guard lock(impl_->mutex);
        known = known || impl_->before.count(id) > 0 || impl_->runs.count(id) > 0;
    }
    if (!known) return std::nullopt;
    std::vector<std::string> lines;
    std::ifstream in(impl_->transcript_path(id), std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
    return lines;
}

Result<std::vector<StoredAgentSession>> AgentSessions::ended_before() const {
    std::vector<StoredAgentSession> out;
    std::lock_guard lock(impl_->mutex);
    for (const auto& [id, s] : impl_->before) out.push_back(s);
    return out;
}

std::vector<wire::ModelInfo> AgentSessions::models(wire::AgentProvider which) const {
    using T = wire::ModelTier;
    struct Known {
        wire::AgentProvider provider;
        const char* id;
        const char* label;
        T tier;
        std::uint32_t context;
        bool recommended;
    };
    // The models each provider's program is known to take.
    static const Known known[] = {
        {wire::AgentProvider::Claude, "haiku", "Claude Haiku", T::Fast, 200000, false},
        {wire::AgentProvider::Claude, "sonnet", "Claude Sonnet", T::Balanced, 200000, true},
        {wire::AgentProvider::Claude, "opus", "Claude Opus", T::Deep, 200000, false},
        {wire::AgentProvider::Codex, "gpt-5-codex-mini", "GPT-5 Codex Mini", T::Fast, 272000, false},
        {wire::AgentProvider::Codex, "gpt-5-codex", "GPT-5 Codex", T::Balanced, 272000, true},
        {wire::AgentProvider::Codex, "gpt-5", "GPT-5", T::Deep, 272000, false},
        {wire::AgentProvider::OpenCode, "anthropic/claude-sonnet-4-5", "Claude Sonnet (OpenCode)", T::Balanced, 200000, true},
        {wire::AgentProvider::OpenRouter, "anthropic/claude-sonnet-4.5", "Claude Sonnet (OpenRouter)", T::Balanced, 200000, true},
        {wire::AgentProvider::OpenRouter, "openai/gpt-5-mini", "GPT-5 Mini (OpenRouter)", T::Fast, 400000, false},
    };
    std::vector<wire::ModelInfo> out;
    for (const auto& k : known) {
        if (k.provider != which) continue;
        out.push_back({.provider = std::string(wire::wire_name(k.provider)),
                       .id = k.id,
                       .label = k.label,
                       .tier = k.tier,
                       .context_window = k.context,
                       .source = wire::ModelSource::Curated,
                       .recommended = k.recommended});
    }
    return out;
}

void AgentSessions::stop() {
    std::vector<std::shared_ptr<AgentRun>> all;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
        for (auto& [id, run] : impl_->runs) all.push_back(run);
        for (auto& run : impl_->done) all.push_back(run);
        impl_->done.clear();
    }
    for (auto& run : all) run->stop();
    for (auto& run : all) run->join();
}

Status AgentSessions::approve(const Uuid& session, const std::vector<std::string>& request_ids,
                              const PermissionAnswers& answers) {
    std::shared_ptr<AgentRun> run;
    {
        std::lock_guard lock(impl_->mutex);
        if (auto it = impl_->runs.find(session); it != impl_->runs.end()) run = it->second;
    }
    if (!run) return fail("the agent is not running");
    return run->approve(request_ids, answers);
}

void AgentSessions::set_open_router_api_key(std::optional<std::string> key) {
    std::lock_guard lock(impl_->mutex);
    impl_->options.open_router.api_key = std::move(key);
}

}  // namespace vesk::daemon::agents
