#pragma once
// Fixture tables for the message readers: a frame in, the message's
// diagnostic text or "error: " and the error text out. Frames and expected
// texts share a few placeholders so the tables stay short:
//   $U   a session id               $T   a UTC timestamp
//   $SB  the six required members of a SessionInfo (no braces)
//   $SI  {$SB}                      $SD  the diagnostic text of $SI
//   $TK  a minimal Task object      $TKD its diagnostic text
// An expected text ending in "*" is a prefix; one starting with "~" must be
// contained in the outcome.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "wire/server_message.hpp"

namespace vesk::wire::testing {

inline constexpr std::string_view fixture_uuid = "6f1e2d3c-4b5a-4978-8a6b-5c4d3e2f1a0b";
inline constexpr std::string_view fixture_time = "2024-05-01T09:03:07Z";

inline std::string expand(std::string_view text) {
    static const std::pair<std::string_view, std::string> placeholders[] = {
        {"$SB", R"("id":"$U","mode":"pty","working_dir":"/w","created_at":"$T","last_active":"$T","attached_clients":1)"},
        {"$SI", R"({"id":"$U","mode":"pty","working_dir":"/w","created_at":"$T","last_active":"$T","attached_clients":1})"},
        {"$SD",
         "SessionInfo { id: $U, name: None, mode: Pty, working_dir: \"/w\", model: None, created_at: $T, "
         "last_active: $T, attached_clients: 1, adopted_pid: None, project_id: None, run_as_user: None, "
         "command: None, node_id: None, kind: Claude, provider: Claude, hidden: false, team_id: None, "
         "is_team_leader: false, project_root: None, tags: [], dev_server: None, claimed_by: None, "
         "claim_id: None, pty_cols: None, pty_rows: None, terminal_title: None, agent_working: false, "
         "awaiting_input: false, attention_reason: None, attention_prompt: None }"},
        {"$TKD",
         "Task { id: $U, project_id: None, node_id: None, name: None, executor: Shell { command_line: \"make\" }, "
         "working_dir: \"/w\", schedule: OneShot, status: Pending, created_at: $T, last_run_at: None, "
         "next_run_at: None, session_id: None, last_exit_code: None, env: {}, timeout_seconds: None, "
         "max_retries: 0, retry_delay_seconds: 0, notify_on_success: false, notify_on_failure: false }"},
        {"$TK",
         R"({"id":"$U","executor":{"kind":"shell","command_line":"make"},"working_dir":"/w",)"
         R"("schedule":{"type":"one_shot"},"status":"pending","created_at":"$T"})"},
        {"$U", std::string(fixture_uuid)},
        {"$T", std::string(fixture_time)},
    };
    std::string out(text);
    // Longer names first ($TKD before $TK before $T); expand until nothing
    // changes, since the compound placeholders hold $U and $T.
    for (bool changed = true; changed;) {
        changed = false;
        for (const auto& [name, value] : placeholders) {
            for (auto at = out.find(name); at != std::string::npos; at = out.find(name, at + value.size())) {
                out.replace(at, name.size(), value);
                changed = true;
            }
        }
    }
    return out;
}

inline std::string server_outcome(std::string_view text) {
    auto r = parse_server_message(text);
    if (!r) return "error: " + r.error().text;
    return r->diagnostic_text();
}

struct Fixture {
    std::string_view frame;
    std::string_view expected;
};

inline ::testing::AssertionResult matches(const std::string& outcome, const std::string& expected) {
    bool ok = false;
    if (!expected.empty() && expected.front() == '~') ok = outcome.find(expected.substr(1)) != std::string::npos;
    else if (!expected.empty() && expected.back() == '*') ok = outcome.starts_with(expected.substr(0, expected.size() - 1));
    else ok = outcome == expected;
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "\n  outcome:  " << outcome << "\n  expected: " << expected;
}

template <std::size_t N>
void check_fixtures(const Fixture (&table)[N]) {
    for (const auto& f : table) {
        std::string frame = expand(f.frame);
        EXPECT_TRUE(matches(server_outcome(frame), expand(f.expected))) << "frame: " << frame;
    }
}

}  // namespace vesk::wire::testing
