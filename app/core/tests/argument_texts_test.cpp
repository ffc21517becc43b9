// The front end's record arguments, argument checks, command results and
// the texts of the app's own types. Commands are called with no daemon
// connection: one whose arguments all read fails with "not connected to
// daemon"; one whose argument fails says which and why. Where a value read
// must be seen, the argument reader is called directly.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <fstream>
#include <string>

#include "app/core/app_log.hpp"
#include "app/core/args.hpp"
#include "app/core/chat_inputs.hpp"
#include "app/core/commands.hpp"
#include "app/core/commands/local_daemon.hpp"
#include "app/core/profiles.hpp"
#include "app/core/project_ui_state.hpp"
#include "app/core/tests/harness.hpp"
#include "discovery/discovery.hpp"
#include "util/testing/support.hpp"
#include "wire/agent_event.hpp"
#include "wire/records/chat_inputs.hpp"
#include "wire/records/node_command.hpp"
#include "wire/records/ssh.hpp"
#include "wire/records/update_settings.hpp"
#include "wire/server_message.hpp"
#include "wire/text.hpp"

namespace vesk::app {
namespace {

using testing::Harness;

constexpr const char* not_connected = "not connected to daemon";
constexpr const char* U = "6f1c2b9e-3a4d-4e5f-8a6b-7c8d9e0f1a2b";
constexpr const char* T = "2026-01-02T03:04:05Z";
// The UUID parser's messages for "", "abc" and U followed by a blank.
constexpr const char* empty_uuid = "invalid length: expected length 32 for simple format, found 0";
constexpr const char* abc_uuid = "invalid length: expected length 32 for simple format, found 3";
constexpr const char* spaced_uuid =
    "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found ` ` at 37";

struct Case {
    const char* command;
    std::string args;
    std::string error;      // the whole error text, or its start with `prefix`; empty: succeeds
    bool prefix = false;
};

void expect_errors(const std::vector<Case>& cases) {
    Harness h;
    for (const auto& c : cases) {
        auto answer = h.call(c.command, c.args);
        if (c.error.empty()) {
            EXPECT_TRUE(answer) << c.command << " " << c.args << ": " << answer.error();
            continue;
        }
        ASSERT_FALSE(answer) << c.command << " " << c.args << " answered " << *answer;
        if (c.prefix) {
            EXPECT_TRUE(answer.error().starts_with(c.error)) << c.command << " " << c.args << "\n  " << answer.error();
        } else {
            EXPECT_EQ(answer.error(), c.error) << c.command << " " << c.args;
        }
    }
}

// A value's diagnostic text; a list's as its elements' texts in brackets.
template <class X>
std::string text_of(const X& x) {
    return wire::diagnostic_text(x);
}
template <class X>
std::string text_of(const std::vector<X>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + wire::diagnostic_text(list[i]);
    return out + "]";
}

// One argument value read as T: its diagnostic text, or "error: " and the reading error.
template <class T>
std::string read_text(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) return "syntax: " + parsed.error().text();
    auto read = read_arg<T>(std::move(*parsed));
    if (!read) return "error: " + read.error();
    return text_of(*read);
}

template <class T>
T read_ok(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed) << text;
    auto read = read_arg<T>(std::move(*parsed));
    EXPECT_TRUE(read) << text << ": " << read.error();
    return read.value_or(T{});
}

std::string credential(const std::string& members) {
    return fmt::format(R"({{"credential":{{{}}},"secret":null,"passphrase":null,"nodeId":null}})", members);
}
std::string connection(const std::string& members) {
    return fmt::format(R"({{"connection":{{{}}},"password":null,"passphrase":null,"privateKey":null,"nodeId":null}})",
                       members);
}
std::string attachments(const std::string& items) {
    return fmt::format(R"({{"chatId":"{}","items":{}}})", U, items);
}
std::string new_chat(const std::string& more) {
    return fmt::format(R"({{"title":"t","provider":"claude","settings":{{}},"workspaceKind":"dedicated"{}}})", more);
}
std::string node_commands(const std::string& node, const std::string& commands) {
    return fmt::format(R"({{"nodeId":"{}","commands":{}}})", node, commands);
}
std::string project_entries(const std::string& entries) {
    return fmt::format(R"({{"projectId":"{}","entries":{}}})", U, entries);
}

// Record arguments in object form, the one record the family owns
// (a chat attachment) and the argument list of the family.
TEST(RecordArguments, ObjectFormAttachmentsAndTheFamilysArguments) {
    const std::string bad_items = "invalid args `items` for command `chat_add_attachments`: ";
    const std::string upper = "6F1C2B9E-3A4D-4E5F-8A6B-7C8D9E0F1A2B";
    expect_errors({
        {"chat_add_attachments", attachments(R"([{"path":"/p","kind":"file","other":[1]}])"), not_connected},
        {"chat_add_attachments", attachments(fmt::format(R"([{{"node_id":"{}","path":"/p","kind":"dir"}}])", "6F1C2B9E3A4D4E5F8A6B7C8D9E0F1A2B")),
         not_connected},
        {"chat_add_attachments", attachments(fmt::format(R"([{{"node_id":"{{{}}}","path":"/p","kind":"dir"}}])", U)), not_connected},
        {"chat_add_attachments", attachments(fmt::format(R"([{{"node_id":"urn:uuid:{}","path":"/p","kind":"dir"}}])", U)), not_connected},
        {"chat_add_attachments", attachments(R"([{"node_id":null,"node_label":null,"path":"/p","kind":"file"}])"), not_connected},
        {"chat_add_attachments", attachments(R"([])"), not_connected},
        {"chat_add_attachments", attachments(R"([{}])"), bad_items + "missing field `path`"},
        {"chat_add_attachments", attachments(R"([{"path":"/p"}])"), bad_items + "missing field `kind`"},
        {"chat_add_attachments", attachments(R"([{"path":"/p","kind":"File"}])"),
         bad_items + "unknown variant `File`, expected `file` or `dir`"},
        {"chat_add_attachments", attachments(R"([{"node_id":"abc","path":"/p","kind":"file"}])"),
         bad_items + "UUID parsing failed: " + abc_uuid},
        {"chat_add_attachments", attachments(R"([{"node_id":5,"path":"/p","kind":"file"}])"),
         bad_items + "invalid type: integer `5`, expected a formatted UUID string"},
        {"chat_add_attachments", attachments(R"([{"path":5,"kind":"file"}])"), bad_items + "invalid type: integer `5`, expected a string"},
        {"chat_add_attachments", attachments(R"([{"path":"/p","kind":null}])"),
         bad_items + "invalid type: unit value, expected string or map"},
        {"chat_add_attachments", attachments(R"([{"node_label":{},"path":"/p","kind":"file"}])"),
         bad_items + "invalid type: map, expected a string"},
        // Members are read in ascending order of their names: `kind` before `path`.
        {"chat_add_attachments", attachments(R"([{"path":5,"kind":"bad"}])"),
         bad_items + "unknown variant `bad`, expected `file` or `dir`"},
        {"chat_add_attachments", attachments(R"([{"path":"/p","kind":"file"},{"kind":"dir"}])"), bad_items + "missing field `path`"},
        {"chat_add_attachments", attachments(R"({"path":"/p","kind":"file"})"), bad_items + "invalid type: map, expected a sequence"},
        {"chat_add_attachments", fmt::format(R"({{"chatId":"{}"}})", U), "command chat_add_attachments missing required key items"},
        // chat_create: no list at all, or an empty one.
        {"chat_create", new_chat(""), not_connected},
        {"chat_create", new_chat(R"(,"attachments":null)"), not_connected},
        {"chat_create", new_chat(R"(,"attachments":[])"), not_connected},
        {"chat_create", new_chat(R"(,"attachments":[{"path":"/p","kind":"dir"}])"), not_connected},
        {"chat_create", new_chat(R"(,"attachments":[{"kind":"dir"}])"),
         "invalid args `attachments` for command `chat_create`: missing field `path`"},
        // The other record arguments of the family, each by its key.
        {"save_profile", R"({"profile":5})",
         "invalid args `profile` for command `save_profile`: invalid type: integer `5`, expected struct ConnectionProfile"},
        {"save_project_runners", project_entries(R"({"id":"r"})"),
         "invalid args `entries` for command `save_project_runners`: invalid type: map, expected a sequence"},
        {"save_project_command_usage", project_entries(R"([{"count":1}])"),
         "invalid args `entries` for command `save_project_command_usage`: missing field `command`"},
        {"save_remote_update_settings", R"({"settings":true})",
         "invalid args `settings` for command `save_remote_update_settings`: invalid type: boolean `true`, expected struct "
         "RemoteUpdateSettings"},
        {"save_remote_update_settings", R"({"settings":{}})", not_connected},
        {"save_cluster_preferences", R"({"preferences":"x"})",
         "invalid args `preferences` for command `save_cluster_preferences`: invalid type: string \"x\", expected struct "
         "ClusterPreferences"},
        {"save_cluster_preferences", R"({"preferences":{}})", not_connected},
        {"agent_docs_save", R"({"doc":{}})", "invalid args `doc` for command `agent_docs_save`: missing field `id`"},
        {"agent_docs_save",
         fmt::format(R"({{"doc":{{"id":"{}","scope":{{"kind":"user"}},"targets":[{{"key":"k","rel_path":"r","content":"c"}}],)"
                     R"("created_at":"{}","updated_at":"{}"}}}})",
                     U, T, T),
         "invalid args `doc` for command `agent_docs_save`: missing field `enabled`"},
        {"agent_docs_save",
         fmt::format(R"({{"doc":{{"id":"{}","scope":{{"kind":"project","project_id":"{}"}},"targets":[["k","r","c",true]],)"
                     R"("created_at":"{}","updated_at":"{}","other":1}}}})",
                     U, U, T, T),
         not_connected},
    });

    // The same UUID in each of its forms; null is absent; the later of two members wins.
    const std::string attached = fmt::format(R"([ChatAttachmentInput {{ node_id: Some({}), node_label: None, path: "/p", kind: Dir }}])", U);
    for (const std::string& form : {std::string(U), upper, std::string("6F1C2B9E3A4D4E5F8A6B7C8D9E0F1A2B"),
                                    "{" + std::string(U) + "}", "urn:uuid:" + std::string(U)}) {
        EXPECT_EQ(read_text<std::vector<wire::ChatAttachmentInput>>(
                      fmt::format(R"([{{"node_id":"{}","path":"/p","kind":"dir"}}])", form)),
                  attached)
            << form;
    }
    EXPECT_EQ(read_text<std::vector<wire::ChatAttachmentInput>>(R"([{"path":"/p","kind":"file"}])"),
              R"([ChatAttachmentInput { node_id: None, node_label: None, path: "/p", kind: File }])");
    EXPECT_EQ(read_text<std::vector<wire::ChatAttachmentInput>>(R"([{"node_label":null,"path":"/a","kind":"file","path":"/b"}])"),
              R"([ChatAttachmentInput { node_id: None, node_label: None, path: "/b", kind: File }])");
    EXPECT_EQ(read_text<std::vector<wire::ChatAttachmentInput>>(R"([{"kind":{"dir":null},"path":"/p","node_label":"box"}])"),
              R"([ChatAttachmentInput { node_id: None, node_label: Some("box"), path: "/p", kind: Dir }])");
    EXPECT_EQ(read_text<std::vector<wire::ChatAttachmentInput>>("[]"), "[]");
}

// Every record argument and word: members, defaults, the two forms, the
// words of the enumerations and the error texts.
TEST(ArgumentRecords, MembersFormsWordsAndTexts) {
    const std::string cred = fmt::format(R"("id":"{}","name":"deploy","created_at":"{}","updated_at":"{}")", U, T, T);
    const std::string conn = fmt::format(
        R"("id":"{}","name":"web","host":"h","username":"u","auth":{{"method":"agent"}},"created_at":"{}","updated_at":"{}")",
        U, T, T);
    const std::string bad_cred = "invalid args `credential` for command `ssh_save_credential`: ";
    const std::string bad_conn = "invalid args `connection` for command `ssh_save`: ";
    const std::string bad_items = "invalid args `items` for command `chat_add_attachments`: ";
    expect_errors({
        // Words: a string, or a map of one word holding null.
        {"ssh_save_credential", credential(cred + R"(,"kind":{"key":null},"node_id":null)"), not_connected},
        {"ssh_save_credential", credential(cred + R"(,"kind":"password")"), not_connected},
        {"ssh_save_credential", credential(cred + R"(,"kind":{"key":null,"password":null})"),
         bad_cred + "invalid value: map, expected map with a single key"},
        {"ssh_save_credential", credential(cred + R"(,"kind":{})"), bad_cred + "invalid value: map, expected map with a single key"},
        {"ssh_save_credential", credential(cred + R"(,"kind":"Key")"),
         bad_cred + "unknown variant `Key`, expected `key` or `password`"},
        {"ssh_save_credential", credential(cred + R"(,"kind":{"Key":null})"),
         bad_cred + "unknown variant `Key`, expected `key` or `password`"},
        {"ssh_save_credential", credential(cred + R"(,"kind":{"password":1})"), bad_cred + "invalid type: integer `1`, expected unit"},
        // Only null is a unit value.
        {"ssh_save_credential", credential(cred + R"(,"kind":{"password":{}})"), bad_cred + "invalid type: map, expected unit"},
        {"ssh_save_credential", credential(cred + R"(,"kind":7)"), bad_cred + "invalid type: integer `7`, expected string or map"},
        {"ssh_save_credential", credential(cred + R"(,"kind":["key"])"), bad_cred + "invalid type: sequence, expected string or map"},
        {"ssh_save_credential", credential(fmt::format(R"("id":"","name":"d","kind":"key","created_at":"{}","updated_at":"{}")", T, T)),
         bad_cred + "UUID parsing failed: " + empty_uuid},
        {"ssh_save_credential", credential(fmt::format(R"("id":"{}","name":"d","kind":"key","created_at":5,"updated_at":"{}")", U, T)),
         bad_cred + "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
        {"ssh_save_credential", credential(fmt::format(R"("id":"{}","name":"d","kind":"key","created_at":"{}")", U, T)),
         bad_cred + "missing field `updated_at`"},
        {"ssh_save_credential", credential(fmt::format(R"("id":"{}","name":"d","kind":"key","created_at":"yesterday","updated_at":"{}")", U, T)),
         bad_cred, true},
        {"ssh_save_credential",
         fmt::format(R"({{"credential":["{}",null,"d","key",true,"{}","{}"],"secret":null,"passphrase":null}})", U, T, T),
         not_connected},
        {"ssh_save_credential", fmt::format(R"({{"credential":["{}",null,"d","key"]}})", U),
         bad_cred + "invalid length 5, expected struct SshCredential with 7 elements"},
        // A default member may be left out; a number out of its range is a value error.
        {"ssh_save", connection(conn), not_connected},
        {"ssh_save", connection(conn + R"(,"port":70000)"), bad_conn + "invalid value: integer `70000`, expected u16"},
        {"ssh_save", connection(conn + R"(,"port":-1)"), bad_conn + "invalid value: integer `-1`, expected u16"},
        {"ssh_save", connection(conn + R"(,"port":22.5)"), bad_conn + "invalid type: floating point `22.5`, expected u16"},
        {"ssh_save", connection(conn + R"(,"remote_dir":null,"extra_args":["-v"])"), not_connected},
        {"ssh_save", connection(conn + R"(,"extra_args":null)"), bad_conn + "invalid type: unit value, expected a sequence"},
        // Attachments: object form, array form, and the list itself.
        {"chat_add_attachments", attachments(R"([[]])"),
         bad_items + "invalid length 2, expected struct ChatAttachmentInput with 4 elements"},
        {"chat_add_attachments", attachments(R"([[null,null,"/p"]])"),
         bad_items + "invalid length 3, expected struct ChatAttachmentInput with 4 elements"},
        {"chat_add_attachments", attachments(R"([[null,null,"/p","file"]])"), not_connected},
        {"chat_add_attachments", attachments(R"([[null,null,"/p","file",1]])"),
         bad_items + "invalid length 5, expected fewer elements in array"},
        {"chat_add_attachments", attachments(R"([null])"), bad_items + "invalid type: unit value, expected struct ChatAttachmentInput"},
        // One word as an argument of its own.
        {"agent_assets_save", R"({"scope":{"kind":"user"},"kind":"command","relPath":"","content":""})", not_connected},
        {"agent_assets_save", R"({"scope":{"kind":"user"},"kind":{"skill":null},"relPath":"a","content":"b"})", not_connected},
        {"agent_assets_save", R"({"scope":{"kind":"user"},"kind":"Skill","relPath":"a","content":"b"})",
         "invalid args `kind` for command `agent_assets_save`: unknown variant `Skill`, expected one of `skill`, `agent`, `command`"},
        // Profiles: required members, defaults, their nodes.
        {"save_profile", R"({"profile":{"name":"p","token":"t"}})",
         "invalid args `profile` for command `save_profile`: missing field `is_default`"},
        {"save_profile", R"({"profile":"x"})",
         "invalid args `profile` for command `save_profile`: invalid type: string \"x\", expected struct ConnectionProfile"},
        {"save_profile", R"({"profile":{"name":"p","token":"t","is_default":false,"nodes":[5]}})",
         "invalid args `profile` for command `save_profile`: invalid type: integer `5`, expected struct NodeEntry"},
        {"save_profile", R"({"profile":{"name":"p","token":"t","is_default":false,"nodes":[{"node_id":"x"}]}})",
         "invalid args `profile` for command `save_profile`: missing field `address`"},
        {"save_profile", R"({"profile":{"name":"p","token":"t","is_default":false,"nodes":[{"address":"a","x":1}]}})", ""},
        {"save_profile", R"({"profile":["q",[["","n","b:1"]],[],"t",false]})", ""},
        // Project runners and command usage.
        {"save_project_runners", project_entries(R"([{"id":"r","label":"l","command":"c","cwd":null}])"),
         "invalid args `entries` for command `save_project_runners`: invalid type: unit value, expected a string"},
        {"save_project_runners", project_entries(R"([{"id":"r","label":"l","command":"c"}])"), ""},
        {"save_project_runners", project_entries(R"([5])"),
         "invalid args `entries` for command `save_project_runners`: invalid type: integer `5`, expected struct ProjectRunnerEntry"},
        {"save_project_command_usage", project_entries(R"([["ls",1,false,true]])"),
         "invalid args `entries` for command `save_project_command_usage`: invalid length 4, expected fewer elements in array"},
        {"save_project_command_usage", project_entries(R"([["ls"]])"),
         "invalid args `entries` for command `save_project_command_usage`: invalid length 1, expected struct "
         "ProjectCommandUsageEntry with 3 elements"},
        {"save_project_command_usage", project_entries(R"([{"command":"ls","count":-1}])"),
         "invalid args `entries` for command `save_project_command_usage`: invalid value: integer `-1`, expected u64"},
        {"save_project_command_usage", project_entries(R"([true])"),
         "invalid args `entries` for command `save_project_command_usage`: invalid type: boolean `true`, expected struct "
         "ProjectCommandUsageEntry"},
        {"save_project_command_usage", project_entries(R"([["ls",2]])"), ""},
        // Tunnel targets and pasted files.
        {"connect", R"({"addresses":[],"token":"t","irohNodes":[5]})",
         "invalid args `irohNodes` for command `connect`: invalid type: integer `5`, expected struct IrohNodeArg"},
        {"connect", R"({"addresses":[],"token":"t","irohNodes":[{"relay_url":"r"}]})",
         "invalid args `irohNodes` for command `connect`: missing field `id`"},
        {"chat_send", fmt::format(R"({{"chatId":"{}","text":"t","linkedNotes":[],"files":"x"}})", U),
         "invalid args `files` for command `chat_send`: invalid type: string \"x\", expected a sequence"},
        {"chat_send", fmt::format(R"({{"chatId":"{}","text":"t","linkedNotes":[],"files":[5]}})", U),
         "invalid args `files` for command `chat_send`: invalid type: integer `5`, expected struct ChatFileUploadInput"},
        {"chat_send", fmt::format(R"({{"chatId":"{}","text":"t","linkedNotes":[],"files":[{{"name":"a"}}]}})", U),
         "invalid args `files` for command `chat_send`: missing field `data_base64`"},
        // Node commands: the body decodes each element; its error stands alone.
        {"update_node_commands", node_commands(U, R"([{"name":"a","program":"b"},["c","d"]])"), not_connected},
        {"update_node_commands", node_commands(U, R"([])"), not_connected},
        {"update_node_commands", node_commands(U, R"([{"name":"a","program":"b"},{"name":"c"}])"), "missing field `program`"},
        {"update_node_commands", node_commands(U, R"([["a"]])"), "invalid length 1, expected struct NodeCommand with 4 elements"},
        {"update_node_commands", node_commands(U, R"([["a","b",[],true,1]])"), "invalid length 5, expected fewer elements in array"},
        {"update_node_commands", node_commands(U, R"([{"name":"a","program":"b","enabled":{}}])"),
         "invalid type: map, expected a boolean"},
        {"update_node_commands", node_commands("bad", R"([{"name":"a"}])"), abc_uuid},
        {"update_node_commands", node_commands(U, R"("x")"),
         "invalid args `commands` for command `update_node_commands`: invalid type: string \"x\", expected a sequence"},
    });

    // What the defaults hold.
    EXPECT_EQ(read_text<wire::NodeCommand>(R"({"name":"a","program":"b"})"),
              R"(NodeCommand { name: "a", program: "b", args: [], enabled: true })");
    EXPECT_EQ(read_text<wire::NodeCommand>(R"(["a","b"])"), R"(NodeCommand { name: "a", program: "b", args: [], enabled: true })");
    EXPECT_EQ(read_ok<wire::SshConnection>("{" + conn + "}").port, 22);
    EXPECT_EQ(read_ok<wire::SshConnection>("{" + conn + R"(,"port":65535})").port, 65535);
    auto runners = read_ok<std::vector<ProjectRunnerEntry>>(R"([{"id":"r","label":"l","command":"c"},["s","m","d","/w",true]])");
    ASSERT_EQ(runners.size(), 2u);
    EXPECT_EQ(runners[0], (ProjectRunnerEntry{"r", "l", "c", "", false, false}));
    EXPECT_EQ(runners[1], (ProjectRunnerEntry{"s", "m", "d", "/w", true, false}));
    auto profile = read_ok<ConnectionProfile>(R"({"name":"p","token":"t","is_default":true})");
    EXPECT_TRUE(profile.nodes.empty() && profile.addresses.empty());
    EXPECT_FALSE(profile.use_tls);
    EXPECT_EQ(profile.updated_at, 0u);
    EXPECT_FALSE(profile.cluster_token.has_value());
    auto positional = read_ok<ConnectionProfile>(R"(["q",[["","n","b:1"]],[],"t",false])");
    ASSERT_EQ(positional.nodes.size(), 1u);
    EXPECT_EQ(positional.nodes[0].address, "b:1");
    EXPECT_EQ(positional.nodes[0].display_name, "n");
    auto targets = read_ok<std::vector<IrohNodeArg>>(R"([{"id":"e"},["f","r"],{"id":"g","relay_url":null}])");
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[1].relay_url, "r");
    EXPECT_FALSE(targets[2].relay_url.has_value());
    EXPECT_EQ(read_text<wire::SshCredential>(fmt::format(R"({{{},"kind":"key","node_id":null}})", cred)),
              fmt::format("SshCredential {{ id: {}, node_id: None, name: \"deploy\", kind: Key, passphrase_set: false, "
                          "created_at: {}, updated_at: {} }}",
                          U, T, T));
}

// The node id, the id lists, pasted files, the single arguments of the
// app's own types and the conversions inside command bodies.
TEST(ArgumentChecks, NodeIdsIdListsPastedFilesAndSingleArguments) {
    auto files = [](int n, const std::string& data) {
        std::string list;
        for (int i = 0; i < n; ++i) list += fmt::format(R"({}{{"name":"f{}","data_base64":"{}"}})", i ? "," : "", i, data);
        return fmt::format(R"({{"chatId":"{}","text":"t","linkedNotes":[],"files":[{}]}})", U, list);
    };
    const std::string upper = "6F1C2B9E-3A4D-4E5F-8A6B-7C8D9E0F1A2B";
    const std::string bad_provider = "invalid args `provider` for command `chat_create`: ";
    auto provider = [](const std::string& value) {
        return fmt::format(R"({{"title":"t","provider":{},"settings":{{}},"workspaceKind":"dedicated"}})", value);
    };
    expect_errors({
        {"ssh_list", R"({"nodeId":null})", not_connected},
        {"ssh_list", R"({"nodeId":""})", not_connected},
        {"ssh_list", R"({})", not_connected},
        {"ssh_list", fmt::format(R"({{"nodeId":"{}"}})", upper), not_connected},
        {"ssh_list", fmt::format(R"({{"nodeId":"{} "}})", U), std::string("invalid node_id: ") + spaced_uuid},
        {"fs_list", R"({"nodeId":"abc"})", std::string("invalid node_id: ") + abc_uuid},
        {"fs_read_text", fmt::format(R"({{"path":"/x","nodeId":"{}"}})", upper), not_connected},
        {"agent_docs_discover", R"({"scope":{"kind":"user"},"nodeId":"abc"})", std::string("invalid node_id: ") + abc_uuid},
        {"agent_assets_status", R"({"scope":{"kind":"user"},"nodeId":""})", not_connected},
        {"ssh_delete", fmt::format(R"({{"id":"{}","nodeId":"abc"}})", U), std::string("invalid node_id: ") + abc_uuid},
        // Every argument is read before any is converted.
        {"ssh_delete", R"({"id":"abc","nodeId":5})",
         "invalid args `nodeId` for command `ssh_delete`: invalid type: integer `5`, expected a string"},
        {"agent_assets_apply", fmt::format(R"({{"ids":["{}","nope",""],"nodeId":"bad"}})", U),
         "invalid id: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `n` at 1"},
        {"agent_assets_apply", fmt::format(R"({{"ids":["{}","{}"],"nodeId":"bad"}})", U, U),
         "invalid node_id: invalid length: expected length 32 for simple format, found 3"},
        {"agent_assets_apply", R"({"ids":[]})", not_connected},
        {"agent_assets_apply", R"({"ids":["nope"],"nodeId":5})",
         "invalid args `nodeId` for command `agent_assets_apply`: invalid type: integer `5`, expected a string"},
        {"chat_remove_attachments", fmt::format(R"({{"chatId":"nope","attachmentIds":[" {}"]}})", U),
         "invalid attachment id: invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], "
         "found ` ` at 1"},
        {"chat_remove_attachments", fmt::format(R"({{"chatId":"{}","attachmentIds":[]}})", U), not_connected},
        // Pasted files: the count before any decoding, then each file in order.
        {"chat_send", files(16, "YQ=="), not_connected},
        {"chat_send", files(17, "YQ=="), "a chat message can contain at most 16 pasted files"},
        {"chat_send", files(17, "!"), "a chat message can contain at most 16 pasted files"},
        {"chat_send", files(1, "YQ"), "invalid base64 for f0: ", true},
        {"chat_send", files(1, "YQ==\\n"), "invalid base64 for f0: ", true},
        {"chat_send", files(0, ""), not_connected},
        // The provider of a new chat.
        {"chat_create", provider(R"("open_code")"), not_connected},
        {"chat_create", provider(R"({"codex":null})"), not_connected},
        {"chat_create", provider(R"("OpenCode")"),
         bad_provider + "unknown variant `OpenCode`, expected one of `claude`, `codex`, `open_code`, `open_router`"},
        {"chat_create", provider("5"), bad_provider + "invalid type: integer `5`, expected string or map"},
        {"chat_create", provider(R"({"codex":{}})"), bad_provider + "invalid type: map, expected unit"},
        {"chat_create", R"({"title":"t","settings":{},"workspaceKind":"dedicated"})",
         "command chat_create missing required key provider"},
        // Cluster preferences and update settings.
        {"save_cluster_preferences", R"({"preferences":{"values":[1]}})",
         "invalid args `preferences` for command `save_cluster_preferences`: invalid type: sequence, expected a map"},
        {"save_cluster_preferences", R"({"preferences":{"values":{"a":[1,{"b":null}]},"updated_at":-5}})", not_connected},
        {"save_remote_update_settings", R"({"settings":{"channel":"stable"}})",
         "invalid args `settings` for command `save_remote_update_settings`: unknown variant `stable`, expected `semi-stable` "
         "or `unstable`"},
        {"save_remote_update_settings", R"({})", "command save_remote_update_settings missing required key settings"},
    });

    // Pasted-file limits, at the limit and one byte past it.
    auto pasted = [](std::size_t bytes, const char* name) {
        return PastedFileArg{name, wire::base64_encode(wire::Bytes{std::vector<std::uint8_t>(bytes, 7)})};
    };
    constexpr std::size_t mib = 1024 * 1024;
    auto at_limit = validate_chat_pasted_files({pasted(10 * mib, "big")});
    ASSERT_TRUE(at_limit) << at_limit.error();
    EXPECT_EQ(at_limit->front().data.data.size(), 10 * mib);
    EXPECT_EQ(validate_chat_pasted_files({pasted(1, "a"), pasted(10 * mib + 1, "big")}).error(),
              "big exceeds the 10 MiB pasted-file limit");
    EXPECT_EQ(validate_chat_pasted_files({pasted(10 * mib, "a"), pasted(10 * mib, "b"), pasted(10 * mib, "c"), pasted(10 * mib, "d")})
                  .error(),
              "pasted files exceed the 32 MiB per-message limit");
    auto decoded = validate_chat_pasted_files({pasted(2, "x"), pasted(0, "y")});
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), 2u);
    EXPECT_EQ((*decoded)[1].name, "y");

    // Single arguments: an empty settings object is the defaults.
    EXPECT_EQ(read_ok<wire::RemoteUpdateSettings>("{}"), wire::RemoteUpdateSettings{});
    EXPECT_EQ(read_ok<wire::RemoteUpdateSettings>("{}").interval_secs, 21600u);
    EXPECT_EQ(read_ok<wire::RemoteUpdateSettings>(R"([null,"unstable"])").channel, wire::UpdateChannel::Unstable);
    EXPECT_EQ(read_ok<wire::ClusterPreferences>(R"({"updated_at":-5})").updated_at, -5);
    EXPECT_EQ(read_text<wire::AgentProvider>(R"({"open_router":null})"), "OpenRouter");

    // A profile without nodes gets one per address; one with nodes keeps both lists.
    auto from_addresses = read_ok<ConnectionProfile>(
        R"({"name":"p","token":"t","is_default":false,"addresses":["10.0.0.5:9178","10.0.0.6:9178"]})");
    nodes_from_addresses(from_addresses);
    ASSERT_EQ(from_addresses.nodes.size(), 2u);
    EXPECT_EQ(from_addresses.nodes[0], (NodeEntry{.address = "10.0.0.5:9178"}));
    EXPECT_EQ(from_addresses.nodes[1], (NodeEntry{.address = "10.0.0.6:9178"}));
    EXPECT_TRUE(from_addresses.addresses.empty());
    auto with_node = read_ok<ConnectionProfile>(
        R"({"name":"p","token":"t","is_default":false,"nodes":[{"address":"a"}],"addresses":["b","c"]})");
    nodes_from_addresses(with_node);
    EXPECT_EQ(with_node.nodes.size(), 1u);
    EXPECT_EQ(with_node.addresses.size(), 2u);

    // The rolling log files: "vesk-app.log." and anything after it.
    vesk::testing::TempDir logs;
    for (const char* name : {"vesk-app.log.1", "vesk-app.log", "notes.txt", "vesk-app.log.", "vesk-app.log.\xff"}) {
        std::ofstream(logs.path() / name) << "x\n";
    }
    EXPECT_EQ(list_app_log_files(logs.path()),
              (std::vector<std::filesystem::path>{logs.path() / "vesk-app.log.", logs.path() / "vesk-app.log.1"}));
}

// Results are compact JSON: lists as arrays, records with their members in
// order. (find_claude_processes: one_shot_test.cpp; get_local_addresses:
// cluster_test.cpp.)
TEST(CommandResults, CompactArraysOfTextsAndRecords) {
    Harness h;
    // Empty lists.
    EXPECT_EQ(h.ok("get_profiles"), "[]");
    EXPECT_EQ(h.ok("load_project_runners", fmt::format(R"({{"projectId":"{}"}})", U)), "[]");
    EXPECT_EQ(h.ok("load_project_command_usage", fmt::format(R"({{"projectId":"{}"}})", U)), "[]");
    EXPECT_EQ(answer_value(discovery::discovered_nodes_json({})).value_or(""), "[]");

    // Records in their members' order, no blanks, also where the file holds them indented.
    h.ok("save_project_runners", project_entries(R"([{"id":"r","label":"l","command":"c","custom":true}])"));
    EXPECT_EQ(h.ok("load_project_runners", fmt::format(R"({{"projectId":"{}"}})", U)),
              R"([{"id":"r","label":"l","command":"c","cwd":"","custom":true,"pinned":false}])");
    h.ok("save_project_command_usage", project_entries(R"([["ls",2]])"));
    EXPECT_EQ(h.ok("load_project_command_usage", fmt::format(R"({{"projectId":"{}"}})", U)),
              R"([{"command":"ls","count":2,"pinned":false}])");
    h.ok("save_profile", R"({"profile":{"name":"p","token":"t","is_default":true,"addresses":["10.0.0.5:9178"]}})");
    auto profiles = h.ok("get_profiles");
    EXPECT_TRUE(profiles.starts_with(R"([{"name":"p","nodes":[{"node_id":"","display_name":null,"address":"10.0.0.5:9178",)"))
        << profiles;
    EXPECT_EQ(profiles.find_first_of(" \n\t"), std::string::npos) << profiles;

    // Daemons found by a scan: these names only, `source` left out when there is none.
    std::vector<wire::DiscoveredNode> found{
        {.address = "10.0.0.2:9178", .reachable = true, .is_vesk_daemon = true, .daemon_version = "0.4.0", .source = "lan"},
        {.address = "box:9178", .hostname = "box", .display_name = "Box"},
    };
    EXPECT_EQ(answer_value(discovery::discovered_nodes_json(found)).value_or(""),
              R"([{"address":"10.0.0.2:9178","hostname":null,"reachable":true,"is_vesk_daemon":true,"daemon_version":"0.4.0",)"
              R"("display_name":null,"source":"lan"},{"address":"box:9178","hostname":"box","reachable":false,)"
              R"("is_vesk_daemon":false,"daemon_version":null,"display_name":"Box"}])");

    // Log lines with a quote, a backslash and a control character.
    auto dir = h.dir() / "data";
    std::filesystem::create_directories(dir);
    // Dated after the app's own file of today, so these lines are the newest.
    std::ofstream(dir / "vesk-app.log.2999-01-01") << "say \"hi\"\nback\\slash\nbell\x01 tab\t\n";
    EXPECT_EQ(h.ok("read_app_log", R"({"limit":3})"), R"(["say \"hi\"","back\\slash","bell\u0001 tab\t"])");
}

// The texts of agent events, the expected-shape texts of the app's own
// records and where the app shows a message's text.
TEST(OwnTypeTexts, AgentEventsExpectedShapesAndWhereTheyShow) {
    struct EventCase {
        const char* json;
        const char* text;
    } events[] = {
        {R"({"type":"init"})", "Init { session_id: None, model: None }"},
        {R"({"type":"init","session_id":"s1","model":"m"})", R"(Init { session_id: Some("s1"), model: Some("m") })"},
        {R"({"type":"tool_call_started","id":"t","name":"Read","input_summary":"a.txt"})",
         R"(ToolCallStarted { id: "t", name: "Read", input_summary: "a.txt" })"},
        {R"({"type":"tool_call_finished","id":"t","ok":false})", R"(ToolCallFinished { id: "t", ok: false })"},
        {R"({"type":"text_delta","text":"ok"})", R"(TextDelta { text: "ok" })"},
        {R"({"type":"reasoning","text":"ok"})", R"(Reasoning { text: "ok" })"},
        {R"({"type":"stderr","line":"a\tb\"c"})", R"(Stderr { line: "a\tb\"c" })"},
        {R"({"type":"result","success":true,"summary":"done"})", R"(Result { success: true, summary: "done", raw: None })"},
        {R"({"type":"result","success":false,"summary":"","raw":{"b":[1,2],"a":"x"}})",
         R"(Result { success: false, summary: "", raw: Some(Object {"a": String("x"), "b": Array [Number(1), Number(2)]}) })"},
        {R"({"type":"error","message":"boom"})", R"(Error { message: "boom" })"},
    };
    for (const auto& e : events) {
        auto read = wire::read_json<wire::AgentEvent>(e.json);
        ASSERT_TRUE(read) << e.json << ": " << read.error().message();
        EXPECT_EQ(wire::diagnostic_text(*read), e.text) << e.json;
    }
    auto message = wire::parse_server_message(
        fmt::format(R"({{"type":"agent_event","run_id":"{}","event":{{"type":"text_delta","text":"ok"}}}})", U));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->diagnostic_text(), fmt::format(R"(AgentEvent {{ run_id: {}, event: TextDelta {{ text: "ok" }} }})", U));

    // Expected-shape texts of the app's own records.
    EXPECT_EQ(read_text<ConnectionProfile>(R"("x")"), "error: invalid type: string \"x\", expected struct ConnectionProfile");
    EXPECT_EQ(read_text<ConnectionProfile>(R"({"name":"p","token":"t","is_default":true,"nodes":[null]})"),
              "error: invalid type: unit value, expected struct NodeEntry");
    EXPECT_EQ(read_text<std::vector<ProjectRunnerEntry>>("[1.5]"),
              "error: invalid type: floating point `1.5`, expected struct ProjectRunnerEntry");
    EXPECT_EQ(read_text<std::vector<ProjectCommandUsageEntry>>(R"(["ls"])"),
              "error: invalid type: string \"ls\", expected struct ProjectCommandUsageEntry");
    EXPECT_EQ(wire::read_json<InstallResult>("[]").error().message(),
              "invalid length 0, expected struct InstallResult with 6 elements");
    EXPECT_EQ(wire::read_json<InstallResult>("true").error().message(),
              "invalid type: boolean `true`, expected struct InstallResult");
    auto summary = parse_install_summary(R"({"node_name":"n","bind":"b","port":"9178","token":"t","binary":"/b","config":"/c"})");
    ASSERT_FALSE(summary);
    EXPECT_EQ(summary.error(), "JSON parse error: invalid type: string \"9178\", expected u16");
    auto extra = parse_install_summary(R"({"config":"/c","binary":"/b","token":"t","port":1,"bind":"b","node_name":"n","more":[]})");
    ASSERT_TRUE(extra) << extra.error();
    EXPECT_EQ(install_result_json(*extra), R"({"node_name":"n","bind":"b","port":1,"token":"t","binary":"/b","config":"/c"})");
}

}  // namespace
}  // namespace vesk::app
