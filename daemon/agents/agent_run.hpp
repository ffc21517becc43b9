#pragma once
// The driver of one agent session: a queue of prompts and the thread that
// runs them, one turn at a time. Inside daemon/agents/ only.

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "daemon/agents/agent_sessions.hpp"
#include "daemon/agents/providers.hpp"
#include "platform/run.hpp"
#include "wire/agent_event.hpp"
#include "wire/server_message.hpp"

namespace vesk::daemon::agents {

// One turn's lines and events, handed out as they come.
class TurnSink {
public:
    virtual ~TurnSink() = default;
    // A line of the session's output (and transcript), unchanged.
    virtual void line(const std::string& text) = 0;
    // What a line printed by the provider says.
    virtual void reading(LineReading reading) = 0;
    virtual void stderr_line(const std::string& text) = 0;
};

struct TurnOutcome {
    std::optional<int> exit_code;  // 128 + the signal when one ended it
    bool started = false;          // the program ran at all
    std::optional<std::string> error;
};

// The OpenRouter turn: the conversation so far plus the prompt, over HTTP
// (daemon/agents/open_router.cpp). `history` holds the turns before, as
// (role, text) pairs, and receives this one's.
TurnOutcome open_router_turn(const OpenRouterSettings& settings, const TurnRequest& turn,
                             std::vector<std::pair<std::string, std::string>>& history, TurnSink& sink,
                             std::stop_token stop);

class AgentRun : public SessionDriver, public TurnSink, public std::enable_shared_from_this<AgentRun> {
public:
    AgentRun(AgentSessions::Impl& host, AgentSpawn spawn, Uuid id);
    ~AgentRun() override;

    // Starts the turn thread (once the session is in the table).
    Status start();
    Status input(std::string_view data) override;
    void stop() override;
    // Waits for the turn thread.
    void join();
    bool finished() const;

    const Uuid& id() const { return id_; }

    // See AgentSessions::approve.
    Status approve(const std::vector<std::string>& request_ids, const AgentSessions::PermissionAnswers& answers);

    void line(const std::string& text) override;
    void reading(LineReading reading) override;
    void stderr_line(const std::string& text) override;

private:
    void loop(std::stop_token stop);
    // False when the session ends with this turn.
    bool turn(const std::string& prompt, std::stop_token stop);
    TurnOutcome run_program_turn(const TurnRequest& request, std::stop_token stop);
    void waits_for(const json::Value& line, platform::InputChannel& channel);
    void event(wire::AgentEvent e);
    // To everyone, after the output and events before it.
    void tell_all(const wire::ServerMessage& message);
    void set_working(bool working);

    AgentSessions::Impl& host_;
    AgentSpawn spawn_;
    Uuid id_;
    Uuid run_id_;  // the turn now running
    std::mutex line_mutex_;  // lines come from the turn and from approvals
    std::ofstream transcript_;
    bool sign_in_needed_ = false;
    std::vector<std::pair<std::string, std::string>> history_;  // OpenRouter's conversation

    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<std::string> prompts_;
    // The running turn's standard input and the tool requests it waits on.
    std::shared_ptr<platform::InputChannel> input_;
    std::vector<PermissionAsk> asks_;
    bool stopping_ = false;
    bool finished_ = false;
    std::jthread thread_;
};

}  // namespace vesk::daemon::agents
