#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "wire/records/agent_doc.hpp"
#include "wire/records/chat_inputs.hpp"
#include "wire/records/node_command.hpp"
#include "wire/records/ssh.hpp"
#include "wire/records/task.hpp"
#include "wire/records/update_settings.hpp"

namespace vesk::wire {
namespace {

#define ID "\"00112233-4455-6677-8899-aabbccddeeff\""
#define AT "\"2025-01-02T03:04:05Z\""
const std::string task_fields =
    R"("id":)" ID R"(,"executor":{"kind":"shell","command_line":"ls"},"working_dir":"/w",)"
    R"("schedule":{"type":"one_shot"},"status":"pending","created_at":)" AT;
const std::string run_fields =
    R"("id":)" ID R"(,"task_id":)" ID R"(,"attempt":1,"status":"running","started_at":)" AT;
// The 19 values of a task in field order.
const std::string task_values[] = {
    ID, "null", "null", "null", R"({"kind":"shell","command_line":"ls"})", R"("/w")", R"({"type":"one_shot"})",
    R"("pending")", AT, "null", "null", "null", "null", "{}", "null", "0", "0", "false", "false"};

std::string task_array(std::size_t n) {
    std::string out = "[";
    for (std::size_t i = 0; i < n; ++i) out += (i ? "," : "") + task_values[i % 19];
    return out + "]";
}

template <class T>
std::string read_error(const std::string& text) {
    auto r = read_json<T>(text);
    return r ? std::string("(read)") : r.error().message();
}

struct ErrorCase {
    const char* what;
    std::function<std::string()> read;
    std::string error;
};

TEST(RecordReaders, RefuseWhatBreaksTheirRules) {
    const ErrorCase cases[] = {
        {"a task without executor and status names the executor",
         [] { return read_error<Task>(R"({"id":)" ID R"(,"working_dir":"/w","schedule":{"type":"one_shot"},"created_at":)" AT "}"); },
         "missing field `executor`"},
        {"null for a task flag", [] { return read_error<Task>("{" + task_fields + R"(,"notify_on_failure":null})"); },
         "invalid type: null, expected a boolean"},
        {"null for the environment", [] { return read_error<Task>("{" + task_fields + R"(,"env":null})"); },
         "invalid type: null, expected a map"},
        {"a run status in a task",
         [] { return read_error<Task>(R"({"id":)" ID R"(,"status":"timed_out"})"); },
         "unknown variant `timed_out`, expected one of `pending`, `running`, `completed`, `failed`, `cancelled`"},
        {"an exit code beyond 32 bits", [] { return read_error<Task>("{" + task_fields + R"(,"last_exit_code":2147483648})"); },
         "invalid value: integer `2147483648`, expected i32"},
        {"a task member twice", [] { return read_error<Task>("{" + task_fields + R"(,"env":{},"env":{}})"); },
         "duplicate field `env`"},
        {"a task array of 12", [] { return read_error<Task>(task_array(12)); },
         "invalid length 12, expected struct Task with 19 elements"},
        {"a task array of 2 stops at the name", [] { return read_error<Task>(task_array(2)); },
         "invalid length 3, expected struct Task with 19 elements"},
        {"a task array of 20", [] { return read_error<Task>(task_array(20)); },
         "invalid length 20, expected 19 elements in sequence"},
        {"a task as a number", [] { return read_error<Task>("7"); }, "invalid type: integer `7`, expected struct Task"},
        {"a run array of 8",
         [] { return read_error<TaskRun>(R"([)" ID "," ID R"(,null,1,"running",)" AT R"(,null,null])"); },
         "invalid length 8, expected struct TaskRun with 9 elements"},
        {"an attempt beyond 32 bits", [] { return read_error<TaskRun>(R"({"id":)" ID R"(,"attempt":4294967296})"); },
         "invalid value: integer `4294967296`, expected u32"},
        {"a bundle without runs",
         [] {
             return read_error<TaskMoveBundle>(R"({"operation_id":)" ID R"(,"source_node_id":)" ID
                                               R"(,"target_node_id":)" ID R"(,"destination_working_dir":"/d","task":{)" +
                                               task_fields + "}}");
         },
         "missing field `runs`"},
        {"a bundle whose task is null",
         [] { return read_error<TaskMoveBundle>(R"({"task":null})"); }, "invalid type: null, expected struct Task"},
        {"a connection array of 4", [] { return read_error<SshConnection>(R"([)" ID R"(,null,"n","h"])"); },
         "invalid length 5, expected struct SshConnection with 11 elements"},
        {"a credential array of 1", [] { return read_error<SshCredential>(R"([)" ID "]"); },
         "invalid length 2, expected struct SshCredential with 7 elements"},
        {"null extra arguments", [] { return read_error<SshConnection>(R"({"extra_args":null})"); },
         "invalid type: null, expected a sequence"},
        {"a port beyond 16 bits", [] { return read_error<SshConnection>(R"({"port":65536})"); },
         "invalid value: integer `65536`, expected u16"},
        {"a credential kind in another case", [] { return read_error<SshCredential>(R"({"kind":"Key"})"); },
         "unknown variant `Key`, expected `key` or `password`"},
        {"a key file without its path",
         [] {
             return read_error<SshConnection>(R"({"id":)" ID R"(,"name":"n","host":"h","username":"u",)"
                                              R"("auth":{"method":"key_file"},"created_at":)" AT R"(,"updated_at":)" AT "}");
         },
         "missing field `key_path`"},
        {"a node command without program", [] { return read_error<NodeCommand>(R"({"name":"n"})"); },
         "missing field `program`"},
        {"a node command array of 1", [] { return read_error<NodeCommand>(R"(["n"])"); },
         "invalid length 1, expected struct NodeCommand with 4 elements"},
        {"an unknown update channel", [] { return read_error<RemoteUpdateSettings>(R"({"channel":"stable"})"); },
         "unknown variant `stable`, expected `semi-stable` or `unstable`"},
        {"null for automatic checks", [] { return read_error<RemoteUpdateSettings>(R"({"auto_check":null})"); },
         "invalid type: null, expected a boolean"},
        {"preference values that are a list", [] { return read_error<ClusterPreferences>(R"({"values":[]})"); },
         "invalid type: sequence, expected a map"},
        {"a save time beyond 64 bits",
         [] { return read_error<ClusterPreferences>(R"({"updated_at":9223372036854775808})"); },
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"a document target whose content is null",
         [] { return read_error<AgentDocTarget>(R"({"key":"k","rel_path":"r","content":null,"enabled":true})"); },
         "invalid type: null, expected a string"},
        {"a document array of 4", [] { return read_error<AgentDocRecord>(R"([)" ID R"(,{"kind":"user"},[],)" AT "]"); },
         "invalid length 4, expected struct AgentDocRecord with 5 elements"},
        {"a project scope without its project",
         [] { return read_error<AgentDocRecord>(R"({"id":)" ID R"(,"scope":{"kind":"project"}})"); },
         "missing field `project_id`"},
        {"an attachment input without path", [] { return read_error<ChatAttachmentInput>(R"({"kind":"dir"})"); },
         "missing field `path`"},
        {"a pasted file without padding", [] { return read_error<ChatFileUploadInput>(R"({"name":"f","data":"AA"})"); },
         "Invalid padding"},
        {"a move step of another kind", [] { return read_error<TaskMoveStep>(R"({"type":"rollback"})"); },
         "unknown variant `rollback`, expected one of `prepare`, `stage`, `commit_source`, `activate_target`, "
         "`finalize_source`, `abort`"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.read(), c.error) << c.what;
}

TEST(RecordReaders, FillDefaultsOfAbsentMembers) {
    auto task = read_json<Task>("{" + task_fields + R"(,"timeout_seconds":null,"node_id":null})");
    ASSERT_TRUE(task) << task.error().message();
    EXPECT_FALSE(task->project_id || task->node_id || task->name || task->timeout_seconds || task->last_exit_code);
    EXPECT_TRUE(task->env.empty());
    EXPECT_EQ(task->max_retries, 0u);
    EXPECT_FALSE(task->notify_on_success || task->notify_on_failure);

    auto short_task = read_json<Task>(task_array(13));
    ASSERT_TRUE(short_task) << short_task.error().message();
    EXPECT_EQ(short_task->created_at, (Timestamp{1735787045, 0}));

    auto run = read_json<TaskRun>("{" + run_fields + "}");
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_FALSE(run->finished_at || run->exit_code || run->output);

    auto conn = read_json<SshConnection>(R"({"id":)" ID R"(,"name":"n","host":"h","username":"u",)"
                                         R"("auth":{"method":"key_stored"},"created_at":)" AT
                                         R"(,"updated_at":)" AT R"(,"password":"skipped"})");
    ASSERT_TRUE(conn) << conn.error().message();
    EXPECT_EQ(conn->port, 22);
    EXPECT_TRUE(conn->extra_args.empty());
    EXPECT_EQ(conn->auth, SshAuthMethod(ssh_auth::KeyStored{false, false}));

    auto command = read_json<NodeCommand>(R"({"name":"n","program":"p"})");
    ASSERT_TRUE(command);
    EXPECT_TRUE(command->enabled);
    EXPECT_TRUE(command->args.empty());

    for (const char* text : {"{}", "[]"}) {
        auto settings = read_json<RemoteUpdateSettings>(text);
        ASSERT_TRUE(settings) << text;
        EXPECT_EQ(*settings, RemoteUpdateSettings{}) << text;
        EXPECT_EQ(settings->interval_secs, 21600u);
        EXPECT_TRUE(settings->auto_check);
    }
    auto unstable = read_json<RemoteUpdateSettings>(R"([null,"unstable"])");
    ASSERT_TRUE(unstable);
    EXPECT_EQ(unstable->channel, UpdateChannel::Unstable);

    auto prefs = read_json<ClusterPreferences>(R"({"values":{"k":1,"k":{"z":1,"a":2}}})");
    ASSERT_TRUE(prefs) << prefs.error().message();
    ASSERT_EQ(prefs->values.size(), 1u);
    EXPECT_EQ(to_json(*prefs), R"({"values":{"k":{"a":2,"z":1}},"updated_at":0})");
}

SshConnection connection(std::string name, std::string user, SshAuthMethod auth) {
    SshConnection conn;
    conn.id = *Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
    conn.name = std::move(name);
    conn.host = "h";
    conn.username = std::move(user);
    conn.auth = std::move(auth);
    return conn;
}

TEST(RecordWriters, LeaveOutOnlyTheRemoteFolder) {
    SshConnection conn = connection("n", "u", ssh_auth::Agent{});
    EXPECT_EQ(to_json(conn), R"({"id":)" ID R"(,"node_id":null,"name":"n","host":"h","port":22,"username":"u",)"
                             R"("auth":{"method":"agent"},"extra_args":[],"created_at":"1970-01-01T00:00:00Z",)"
                             R"("updated_at":"1970-01-01T00:00:00Z"})");
    conn.remote_dir = "/srv";
    EXPECT_NE(to_json(conn).find(R"("username":"u","remote_dir":"/srv","auth":)"), std::string::npos);

    SshCredential cred;
    cred.kind = SshCredentialKind::Password;
    EXPECT_NE(to_json(cred).find(R"("node_id":null)"), std::string::npos);
}

TEST(RecordDiagnostics, PrintEveryFieldInOrder) {
    SshConnection conn = connection("box", "me", ssh_auth::Password{true});
    EXPECT_EQ(diagnostic_text(conn),
              "SshConnection { id: 00112233-4455-6677-8899-aabbccddeeff, node_id: None, name: \"box\", host: \"h\", "
              "port: 22, username: \"me\", remote_dir: None, auth: Password { password_set: true }, extra_args: [], "
              "created_at: 1970-01-01T00:00:00Z, updated_at: 1970-01-01T00:00:00Z }");

    RemoteUpdateSettings settings;
    settings.token = "s3cret";
    const std::string text = diagnostic_text(settings);
    EXPECT_EQ(text.find("s3cret"), std::string::npos);
    EXPECT_NE(text.find("channel: SemiStable, token: Some("), std::string::npos) << text;
    EXPECT_NE(diagnostic_text(RemoteUpdateSettings{}).find("token: None"), std::string::npos);

    Task task;
    task.schedule = task_schedule::Interval{60};
    task.env = {{"B", "2"}, {"A", "1"}};
    const std::string task_text = diagnostic_text(task);
    EXPECT_NE(task_text.find("executor: Shell { command_line: \"\" }"), std::string::npos) << task_text;
    EXPECT_NE(task_text.find("schedule: Interval { seconds: 60 }, status: Pending"), std::string::npos) << task_text;
    EXPECT_NE(task_text.find("env: {\"A\": \"1\", \"B\": \"2\"}"), std::string::npos) << task_text;

    ClusterPreferences prefs;
    prefs.values["b"] = json::Value(std::uint64_t{1});
    prefs.values["a"] = json::Value(nullptr);
    prefs.values["c"] = json::Value(json::Array{json::Value(true), json::Value("x")});
    prefs.values["d"] = json::Value(json::Object{{"z", json::Value(1.5)}, {"y", json::Value(std::int64_t{-1})}});
    EXPECT_EQ(diagnostic_text(prefs),
              "ClusterPreferences { values: {\"a\": Null, \"b\": Number(1), \"c\": Array [Bool(true), String(\"x\")], "
              "\"d\": Object {\"y\": Number(-1), \"z\": Number(1.5)}}, updated_at: 0 }");
    EXPECT_EQ(diagnostic_text(ClusterPreferences{}), "ClusterPreferences { values: {}, updated_at: 0 }");

    NodeCommand command{"build", "make", {"-j4"}, false};
    EXPECT_EQ(diagnostic_text(command),
              "NodeCommand { name: \"build\", program: \"make\", args: [\"-j4\"], enabled: false }");
}

}  // namespace
}  // namespace vesk::wire
