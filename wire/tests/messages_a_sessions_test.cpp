// The group A kinds that carry a session: started node commands, new teams
// and new workers. The session itself prints by its own record's text.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "wire/messages/a.hpp"
#include "wire/records/session_info.hpp"
#include "wire/server_message.hpp"

namespace vesk::wire {
namespace {

std::string outcome(std::string_view text) {
    auto r = parse_server_message(text);
    if (!r) return "error: " + r.error().text;
    return r->diagnostic_text();
}

template <class T>
std::string record_text(std::string_view json) {
    auto r = read_json<T>(json);
    return r ? diagnostic_text(*r) : "error: " + r.error().message();
}

#define U1 "11111111-1111-1111-1111-111111111111"
#define U2 "22222222-2222-2222-2222-222222222222"
#define U3 "33333333-3333-3333-3333-333333333333"
#define T1 "2024-05-01T10:00:00Z"
#define SESSION_J                                                                                   \
    R"({"id":")" U3 R"(","mode":"pty","working_dir":"/w","created_at":")" T1 R"(","last_active":")" T1 \
    R"(","attached_clients":1})"
#define TEAM_J                                                                                                \
    R"({"id":")" U1 R"(","name":"t","leader_session_id":")" U2 R"(","status":"active","created_at":")" T1 \
    R"(","last_active":")" T1 R"("})"

struct Case {
    std::string input;
    std::string expected;
};

TEST(MessagesASessions, KindsThatCarryASession) {
    const std::string session = record_text<SessionInfo>(SESSION_J);
    const std::string team = record_text<Team>(TEAM_J);
    ASSERT_EQ(session.rfind("SessionInfo { id: " U3, 0), 0u) << session;
    const std::string no_leader = "TeamCreated { team: " + team + ", leader_session: None }";
    const Case cases[] = {
        {R"({"type":"node_command_started","node_id":"n","command_name":"dev","session":)" SESSION_J "}",
         "NodeCommandStarted { node_id: \"n\", command_name: \"dev\", session: " + session + " }"},
        {R"({"type":"node_command_started"})", "error: missing field `node_id`"},
        {R"({"type":"node_command_started","node_id":"n"})", "error: missing field `command_name`"},
        {R"({"type":"node_command_started","node_id":"n","command_name":"c"})", "error: missing field `session`"},
        {R"(["node_command_started","n","c"])",
         "error: invalid length 2, expected struct variant ServerMessage::NodeCommandStarted with 3 elements"},
        {R"(["node_command_started","n","c",)" SESSION_J ",1]", "error: invalid length 4, expected 3 elements in sequence"},
        {R"({"type":"team_created","team":)" TEAM_J "}", no_leader},
        {R"({"type":"team_created","team":)" TEAM_J R"(,"leader_session":null})", no_leader},
        {R"(["team_created",)" TEAM_J "]", no_leader},
        {R"(["team_created",)" TEAM_J ",null]", no_leader},
        {R"({"type":"team_created","team":)" TEAM_J R"(,"leader_session":)" SESSION_J "}",
         "TeamCreated { team: " + team + ", leader_session: Some(" + session + ") }"},
        {R"(["team_created",)" TEAM_J ",null,null]", "error: invalid length 3, expected 2 elements in sequence"},
        {R"(["team_created"])",
         "error: invalid length 0, expected struct variant ServerMessage::TeamCreated with 2 elements"},
        {R"({"type":"team_created","team":null})", "error: invalid type: null, expected struct Team"},
        {R"({"type":"worker_spawned","team":)" TEAM_J R"(,"worker_session":)" SESSION_J "}",
         "WorkerSpawned { team: " + team + ", worker_session: " + session + " }"},
        {R"(["worker_spawned",)" TEAM_J "]",
         "error: invalid length 1, expected struct variant ServerMessage::WorkerSpawned with 2 elements"},
        {R"({"type":"worker_spawned","team":)" TEAM_J "}", "error: missing field `worker_session`"},
        {R"({"type":"worker_spawned","worker_session":null})", "error: invalid type: null, expected struct SessionInfo"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace vesk::wire
