// Frames of the project, task, notification, task move, update and client artifact kinds.

#include <gtest/gtest.h>

#include "wire/tests/fixtures.hpp"

namespace vesk::wire {
namespace {

using testing::check_fixtures;
using testing::Fixture;

TEST(ProjectMessages, ReadProjects) {
    const Fixture cases[] = {
        {R"({"type":"project_created","project":{"id":"$U","name":"p","working_dir":"/w","created_at":"$T"}})", "ProjectCreated { project: Project { id: $U, name: \"p\", description: None, working_dir: \"/w\", created_at: 2024-05-01T09:03:07Z, last_active: None, updated_at: 1970-01-01T00:00:00Z, node_id: None, run_as_users: {}, default_shell: None } }"},
        {R"({"type":"project_created","project":["$U","p",null,"/w","$T"]})", "ProjectCreated { project: Project { id: $U, name: \"p\", description: None, working_dir: \"/w\", created_at: 2024-05-01T09:03:07Z, last_active: None, updated_at: 1970-01-01T00:00:00Z, node_id: None, run_as_users: {}, default_shell: None } }"},
        {R"({"type":"project_created","project":["$U","p"]})", "error: invalid length 3, expected struct Project with 10 elements"},
        {R"({"type":"project_created","project":["$U","p",null,"/w"]})", "error: invalid length 4, expected struct Project with 10 elements"},
        {R"({"type":"project_created","project":["$U"]})", "error: invalid length 1, expected struct Project with 10 elements"},
        {R"({"type":"project_created","project":["$U","p",null,"/w","$T",null,"$T",null,{},null,1]})", "error: invalid length 11, expected 10 elements in sequence"},
        {R"({"type":"project_updated","project":{"id":"$U","name":"p","working_dir":"/w","created_at":"$T","updated_at":null}})", "error: invalid type: null, expected an RFC 3339 formatted date and time string"},
        {R"({"type":"project_updated","project":{"id":"$U","name":"p","working_dir":"/w","created_at":"$T","last_active":null,"node_id":null}})", "~last_active: None, updated_at: 1970-01-01T00:00:00Z, node_id: None,"},
        {R"({"type":"project_updated","project":{"id":"$U","name":"p","working_dir":"/w","created_at":"$T","run_as_users":null}})", "error: invalid type: null, expected a map"},
        {R"({"type":"project_updated","project":{"id":"$U","name":"p","working_dir":"/w","created_at":"$T","run_as_users":{"*":1}}})", "error: invalid type: integer `1`, expected a string"},
        {R"({"type":"project_updated","project":{"id":"$U","name":"p","working_dir":"/w","created_at":"$T","run_as_users":{"*":"a","*":"b"}}})", "~run_as_users: {\"*\": \"b\"},"},
        {R"({"type":"project_updated","project":{"id":"$U","name":"p","working_dir":"/w","created_at":"2024-05-01T11:03:07+02:00"}})", "~created_at: 2024-05-01T09:03:07Z,"},
        {R"({"type":"project_updated","project":{"id":"$U","name":"p","working_dir":"/w"}})", "error: missing field `created_at`"},
        {R"({"type":"project_updated","project":{"name":"p","working_dir":"/w"}})", "error: missing field `id`"},
        {R"({"type":"project_updated","project":{"id":"","name":"p","working_dir":"/w","created_at":"$T"}})", "error: UUID parsing failed: *"},
        {R"({"type":"project_list","projects":[]})", "ProjectList { projects: [] }"},
        {R"({"type":"project_list","projects":null})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"project_deleted","project_id":"$U","node_id":"x"})", "ProjectDeleted { project_id: $U }"},
    };
    check_fixtures(cases);
}

TEST(ProjectMessages, ReadNotifications) {
    const Fixture cases[] = {
        {R"({"type":"notifications","items":[],"now_ms":-1,"active_clients":0})", "Notifications { items: [], now_ms: -1, active_clients: 0 }"},
        {R"({"type":"notifications","items":[],"now_ms":9223372036854775807,"active_clients":4294967295})", "Notifications { items: [], now_ms: 9223372036854775807, active_clients: 4294967295 }"},
        {R"({"type":"notifications","items":[],"now_ms":9223372036854775808,"active_clients":0})", "error: invalid value: integer `9223372036854775808`, expected i64"},
        {R"({"type":"notifications","items":[],"now_ms":1.5,"active_clients":0})", "error: invalid type: floating point `1.5`, expected i64"},
        {R"({"type":"notifications","items":[],"now_ms":1,"active_clients":4294967296})", "error: invalid value: integer `4294967296`, expected u32"},
        {R"({"type":"notifications","items":[],"now_ms":1,"active_clients":-1})", "error: invalid value: integer `-1`, expected u32"},
        {R"({"type":"notifications","active_clients":1})", "error: missing field `items`"},
        {R"({"type":"notifications","now_ms":1,"now_ms":2})", "error: duplicate field `now_ms`"},
        {R"(["notifications",[],1,2])", "Notifications { items: [], now_ms: 1, active_clients: 2 }"},
        {R"(["notifications",[],1])", "error: invalid length 2, expected struct variant ServerMessage::Notifications with 3 elements"},
        {R"(["notifications",[],1,2,3])", "error: invalid length 4, expected 3 elements in sequence"},
        {R"({"type":"notifications","items":[{"id":"n-1","created_at_ms":5,"kind":"k","session_id":"s","title":"t","body":"b"}],"now_ms":1,"active_clients":2})", "Notifications { items: [NotificationRecord { id: \"n-1\", created_at_ms: 5, kind: \"k\", session_id: Some(\"s\"), node_id: None, title: \"t\", body: \"b\" }], now_ms: 1, active_clients: 2 }"},
        {R"({"type":"notifications","items":[{"id":"n","created_at_ms":1.0,"kind":"k","title":"t","body":"b"}],"now_ms":1,"active_clients":2})", "error: invalid type: floating point `1.0`, expected i64"},
        {R"({"type":"notifications","items":[{"id":"n","created_at_ms":18446744073709551615,"kind":"k","title":"t","body":"b"}],"now_ms":1,"active_clients":2})", "error: invalid value: integer `18446744073709551615`, expected i64"},
        {R"({"type":"notifications","items":[["n",1,"k"]],"now_ms":1,"active_clients":2})", "error: invalid length 5, expected struct NotificationRecord with 7 elements"},
        {R"({"type":"notifications","items":[["n",1,"k",null,null]],"now_ms":1,"active_clients":2})", "error: invalid length 5, expected struct NotificationRecord with 7 elements"},
        {R"({"type":"notifications","items":[["n",1,"k",null,null,"t"]],"now_ms":1,"active_clients":2})", "error: invalid length 6, expected struct NotificationRecord with 7 elements"},
        {R"({"type":"notifications","items":[["n",1,"k",null,null,"t","b"]],"now_ms":1,"active_clients":2})", "~items: [NotificationRecord { id: \"n\", created_at_ms: 1, kind: \"k\", session_id: None, node_id: None, title: \"t\", body: \"b\" }]"},
        {R"({"type":"notifications","items":[["n",1,"k",null,null,"t","b",1]],"now_ms":1,"active_clients":2})", "error: invalid length 8, expected 7 elements in sequence"},
    };
    check_fixtures(cases);
}
TEST(UpdateMessages, ReadUpdateNews) {
    const Fixture cases[] = {
        {R"({"type":"remote_update_available","manifest_url":"u","manifest_version":"1.2","daemon_version":"1.1"})", "RemoteUpdateAvailable { manifest_url: \"u\", manifest_version: \"1.2\", manifest_build_date: \"\", daemon_version: \"1.1\" }"},
        {R"({"type":"remote_update_available","manifest_url":"u","manifest_version":"1.2","manifest_build_date":null,"daemon_version":"1.1"})", "error: invalid type: null, expected a string"},
        {R"(["remote_update_available","u","1.2","d"])", "error: invalid length 3, expected struct variant ServerMessage::RemoteUpdateAvailable with 4 elements"},
        {R"(["remote_update_available","u"])", "error: invalid length 1, expected struct variant ServerMessage::RemoteUpdateAvailable with 4 elements"},
        {R"({"type":"remote_update_available","manifest_url":"u","manifest_version":"1.2"})", "error: missing field `daemon_version`"},
    };
    check_fixtures(cases);
}

TEST(UpdateMessages, ReadClientArtifacts) {
    const Fixture cases[] = {
        {R"({"type":"client_artifact_list","entries":[]})", "ClientArtifactList { entries: [] }"},
        {R"({"type":"client_artifact_list","entries":null})", "error: invalid type: null, expected a sequence"},
        {R"({"type":"client_artifact_list"})", "error: missing field `entries`"},
        {R"({"type":"client_artifact_list","entries":[{"kind":"app_installer","platform":"linux-x64","version":"1.0","sha256":"ab","size":18446744073709551615,"filename":"f"}]})", "ClientArtifactList { entries: [ClientArtifactInfo { kind: AppInstaller, platform: \"linux-x64\", version: \"1.0\", sha256: \"ab\", size: 18446744073709551615, build_date: \"\", filename: \"f\" }] }"},
        {R"({"type":"client_artifact_list","entries":[{"kind":"cli","platform":"p","version":"1","sha256":"x","size":1,"build_date":null,"filename":"f"}]})", "error: invalid type: null, expected a string"},
        {R"({"type":"client_artifact_list","entries":[{"kind":"cli","platform":"p","version":"1","sha256":"x","filename":"f"}]})", "error: missing field `size`"},
        {R"({"type":"client_artifact_list","entries":[{"kind":"daemon","platform":"p","version":"1","sha256":"x","size":1,"filename":"f"}]})", "error: unknown variant `daemon`, expected one of `cli`, `app_installer`, `android_apk`"},
        {R"({"type":"client_artifact_list","entries":[["cli","p","1","x",1,""]]})", "error: invalid length 6, expected struct ClientArtifactInfo with 7 elements"},
        {R"({"type":"client_artifact_list","entries":[["cli","p","1","x",1,"","f"]]})", "~kind: Cli, platform: \"p\","},
        {R"({"type":"client_artifact_list","entries":[["cli","p","1","x",1,"","f",0]]})", "error: invalid length 8, expected 7 elements in sequence"},
        {R"({"type":"client_artifact_list","entries":[{"kind":"cli","platform":"p","version":"1","sha256":"x","size":-1,"filename":"f"}]})", "error: invalid value: integer `-1`, expected u64"},
        {R"({"type":"client_artifact","kind":"app_installer","platform":"p","version":"1","sha256":"s","filename":"f","data":""})", "ClientArtifact { kind: AppInstaller, platform: \"p\", version: \"1\", sha256: \"s\", filename: \"f\", data: [] }"},
        {R"({"type":"client_artifact","kind":"daemon","platform":"p","version":"1","sha256":"s","filename":"f","data":""})", "error: unknown variant `daemon`, expected one of `cli`, `app_installer`, `android_apk`"},
        {R"({"type":"client_artifact","kind":"cli","platform":"p","version":"1","sha256":"s","filename":"f","data":"AQL/"})", "ClientArtifact { kind: Cli, platform: \"p\", version: \"1\", sha256: \"s\", filename: \"f\", data: [1, 2, 255] }"},
        {R"({"type":"client_artifact","kind":"cli","platform":"p","version":"1","sha256":"s","filename":"f","data":"AQ"})", "error: Invalid padding"},
        {R"({"type":"client_artifact","kind":"cli","platform":"p","version":"1","sha256":"s","filename":"f","data":"AQL/\n"})", "error: Invalid symbol 10, offset 4."},
        {R"({"type":"client_artifact","kind":"cli","platform":"p","version":"1","sha256":"s","filename":"f","data":"AQL/A"})", "error: Invalid input length: 5"},
        {R"({"type":"client_artifact","kind":"cli","platform":"p","version":"1","sha256":"s","filename":"f","data":"AR=="})", "error: Invalid last symbol 82, offset 1."},
        {R"({"type":"client_artifact","kind":"cli","platform":"p","version":"1","sha256":"s","filename":"f","data":5})", "error: invalid type: integer `5`, expected a string"},
        {R"({"type":"client_artifact","kind":"cli","platform":"p","version":"1","sha256":"s","filename":"f"})", "error: missing field `data`"},
        {R"({"type":"client_artifact","kind":"cli","version":"1","sha256":"s","filename":"f"})", "error: missing field `platform`"},
        {R"({"type":"client_artifact_chunk","kind":"cli","platform":"p","version":"1","sha256":"s","filename":"f","total_size":3,"offset":0,"data":"AQL/"})", "error: missing field `last`"},
        {R"({"type":"client_artifact_chunk","kind":"cli","platform":"p","version":"1","sha256":"s","filename":"f","total_size":3,"offset":-1,"data":"","last":true})", "error: invalid value: integer `-1`, expected u64"},
        {R"({"type":"client_artifact_chunk","kind":"cli","platform":"p","version":"1","sha256":"s","filename":"f","total_size":1.5,"offset":0,"data":"","last":true})", "error: invalid type: floating point `1.5`, expected u64"},
        {R"(["client_artifact_chunk","cli","p","1","s","f",3,0,"AQL/"])", "error: invalid length 8, expected struct variant ServerMessage::ClientArtifactChunk with 9 elements"},
        {R"(["client_artifact_chunk","cli","p","1","s","f",3,0,"AQL/",true])", "ClientArtifactChunk { kind: Cli, platform: \"p\", version: \"1\", sha256: \"s\", filename: \"f\", total_size: 3, offset: 0, data: [1, 2, 255], last: true }"},
        {R"({"type":"client_artifact_error","kind":"android_apk","platform":"p","message":"m","data":1})", "ClientArtifactError { kind: AndroidApk, platform: \"p\", message: \"m\" }"},
        {R"(["client_artifact_error","cli","p"])", "error: invalid length 2, expected struct variant ServerMessage::ClientArtifactError with 3 elements"},
        {R"(["client_artifact_error","cli","p","m",1])", "error: invalid length 4, expected 3 elements in sequence"},
    };
    check_fixtures(cases);
}

TEST(UpdateMessages, HandTheirRecordsToTheRecordReaders) {
    const Fixture cases[] = {
        {R"({"type":"remote_update_settings","settings":{}})",
         "RemoteUpdateSettings { settings: RemoteUpdateSettings { manifest_url: None, channel: SemiStable, token: None, auto_check: true, interval_secs: 21600 } }"},
        {R"({"type":"remote_update_settings","settings":[null,"unstable"]})", "~channel: Unstable, token: None,"},
        {R"({"type":"remote_update_settings","settings":null})", "error: invalid type: null, expected struct RemoteUpdateSettings"},
        {R"({"type":"remote_update_settings"})", "error: missing field `settings`"},
        {R"({"type":"remote_update_settings","settings":{"channel":"stable"}})", "error: unknown variant `stable`, expected `semi-stable` or `unstable`"},
        {R"({"type":"cluster_preferences","preferences":{}})", "ClusterPreferences { preferences: ClusterPreferences { values: {}, updated_at: 0 } }"},
        {R"(["cluster_preferences",{},{}])", "error: invalid length 2, expected 1 element in sequence"},
        {R"(["cluster_preferences"])", "error: invalid length 0, expected struct variant ServerMessage::ClusterPreferences with 1 element"},
        {R"({"type":"cluster_preferences","preferences":{},"preferences":{}})", "error: duplicate field `preferences`"},
        {R"({"type":"cluster_preferences","preferences":{"values":null}})", "error: invalid type: null, expected a map"},
        {R"({"type":"remote_update_settings","settings":[]})", "~manifest_url: None, channel: SemiStable, token: None, auto_check: true, interval_secs: 21600 }"},
        {R"({"type":"remote_update_settings","settings":{"auto_check":null}})", "error: invalid type: null, expected a boolean"},
        {R"({"type":"remote_update_settings","settings":{"channel":{"unstable":null}}})", "~channel: Unstable,"},
        {R"({"type":"remote_update_settings","settings":{"channel":0}})", "error: invalid type: integer `0`, expected string or map"},
        {R"({"type":"remote_update_settings","settings":{"interval_secs":-1}})", "error: invalid value: integer `-1`, expected u64"},
        {R"({"type":"cluster_preferences","preferences":{"values":[]}})", "error: invalid type: sequence, expected a map"},
        {R"({"type":"cluster_preferences","preferences":{"values":{"b":[1,null],"a":true,"a":"x"},"updated_at":-1}})",
         "ClusterPreferences { preferences: ClusterPreferences { values: {\"a\": String(\"x\"), \"b\": Array [Number(1), Null]}, updated_at: -1 } }"},
        {R"({"type":"cluster_preferences","preferences":{"updated_at":9223372036854775808}})", "error: invalid value: integer `9223372036854775808`, expected i64"},
    };
    check_fixtures(cases);
}

TEST(UpdateMessages, UpdateTokenNeverShowsInTheDiagnosticText) {
    auto m = parse_server_message(R"({"type":"remote_update_settings","settings":{"token":"tok-12345"}})");
    ASSERT_TRUE(m) << m.error().text;
    std::string text = m->diagnostic_text();
    EXPECT_EQ(text.find("tok-12345"), std::string::npos) << text;
    EXPECT_NE(text.find("token: Some("), std::string::npos) << text;
}

}  // namespace
}  // namespace vesk::wire
