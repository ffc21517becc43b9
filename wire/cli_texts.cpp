#include "wire/cli_texts.hpp"

namespace vesk::wire {
namespace {

constexpr unsigned default_log_lines = 500;
constexpr unsigned default_frontend_log_lines = 1500;
// The command-line word of the first `--agent` value the team commands offer.
constexpr std::string_view default_agent_word = "claude";

}  // namespace

const std::string& default_text(OptionDefault slot) {
    // Function-local statics: the language guarantees one initialisation
    // under concurrent first calls, and lock-free reads after it.
    switch (slot) {
        case OptionDefault::logs_daemon_lines: {
            static const std::string text = std::to_string(default_log_lines);
            return text;
        }
        case OptionDefault::logs_app_lines: {
            static const std::string text = std::to_string(default_log_lines);
            return text;
        }
        case OptionDefault::logs_frontend_lines: {
            static const std::string text = std::to_string(default_frontend_log_lines);
            return text;
        }
        case OptionDefault::team_create_agent: {
            static const std::string text(default_agent_word);
            return text;
        }
        case OptionDefault::team_spawn_worker_agent: {
            static const std::string text(default_agent_word);
            return text;
        }
        case OptionDefault::team_handoff_agent: {
            static const std::string text(default_agent_word);
            return text;
        }
        case OptionDefault::team_assign_agent: {
            static const std::string text(default_agent_word);
            return text;
        }
    }
    static const std::string none;
    return none;
}

}  // namespace vesk::wire
