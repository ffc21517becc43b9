#pragma once
// A daemon connection played from a script: the replies are JSON texts read
// as server messages, and every request sent is kept as its JSON text.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/mcp/daemon_link.hpp"

namespace vesk::mcp::testing {

struct Script {
    std::vector<std::string> replies;  // in order; past the end: "connection closed by server"
    std::vector<std::string> sent;     // requests as compact JSON
    int connections = 0;
    bool refuse = false;               // the connection cannot be opened
    bool fail_send_after_first = false;
};

class ScriptedChannel final : public DaemonChannel {
public:
    explicit ScriptedChannel(std::shared_ptr<Script> script) : script_(std::move(script)) {}
    Status send(const wire::ClientMessage& request) override {
        if (script_->fail_send_after_first && !script_->sent.empty()) return fail("websocket send error");
        script_->sent.push_back(wire::serialize_client_message(request));
        return {};
    }
    Result<wire::ServerMessage> receive() override {
        if (next_ >= script_->replies.size()) return fail("connection closed by server");
        auto parsed = wire::parse_server_message(script_->replies[next_++]);
        if (!parsed) return fail(parsed.error().text);
        return std::move(*parsed);
    }

private:
    std::shared_ptr<Script> script_;
    std::size_t next_ = 0;
};

inline DaemonConnector scripted(const std::shared_ptr<Script>& script) {
    return [script]() -> Result<std::unique_ptr<DaemonChannel>> {
        if (script->refuse) return std::unexpected(Error("connecting to vesk daemon", {"connection refused"}));
        ++script->connections;
        return std::make_unique<ScriptedChannel>(script);
    };
}

// Sets or clears variables for one test and puts the old values back.
class ScopedEnv {
public:
    ScopedEnv& set(const std::string& name, const char* value) {
        const char* old = std::getenv(name.c_str());
        saved_.push_back({name, old != nullptr, old ? old : ""});
        if (value) {
            ::setenv(name.c_str(), value, 1);
        } else {
            ::unsetenv(name.c_str());
        }
        return *this;
    }
    ~ScopedEnv() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->was_set) {
                ::setenv(it->name.c_str(), it->value.c_str(), 1);
            } else {
                ::unsetenv(it->name.c_str());
            }
        }
    }

private:
    struct Saved {
        std::string name;
        bool was_set;
        std::string value;
    };
    std::vector<Saved> saved_;
};

}  // namespace vesk::mcp::testing
