// The front end's record arguments and argument checks, read with no daemon
// connection: a command whose arguments all read fails with "not connected
// to daemon"; one whose argument fails says which and why.
#include <gtest/gtest.h>
#include <fmt/format.h>

#include <string>

#include "app/core/tests/harness.hpp"

namespace vesk::app {
namespace {

using testing::Harness;

constexpr const char* not_connected = "not connected to daemon";
constexpr const char* U = "6f1c2b9e-3a4d-4e5f-8a6b-7c8d9e0f1a2b";
constexpr const char* T = "2026-01-02T03:04:05Z";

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

TEST(FrontEndArgumentRecords, TheRecordRulesAndTheirTexts) {
    const std::string cred = fmt::format(R"("id":"{}","name":"deploy","created_at":"{}","updated_at":"{}")", U, T, T);
    const std::string conn = fmt::format(
        R"("id":"{}","name":"web","host":"h","username":"u","auth":{{"method":"agent"}},"created_at":"{}","updated_at":"{}")",
        U, T, T);
    const std::string bad_cred = "invalid args `credential` for command `ssh_save_credential`: ";
    const std::string bad_items = "invalid args `items` for command `chat_add_attachments`: ";
    expect_errors({
        // Words: a string, or a map of one word holding null.
        {"ssh_save_credential", credential(cred + R"(,"kind":{"key":null},"node_id":null)"), not_connected},
        {"ssh_save_credential", credential(cred + R"(,"kind":{"key":null,"password":null})"),
         bad_cred + "invalid value: map, expected map with a single key"},
        {"ssh_save_credential", credential(cred + R"(,"kind":{})"), bad_cred + "invalid value: map, expected map with a single key"},
        {"ssh_save_credential", credential(cred + R"(,"kind":"Key")"),
         bad_cred + "unknown variant `Key`, expected `key` or `password`"},
        {"ssh_save_credential", credential(cred + R"(,"kind":{"password":1})"), bad_cred + "invalid type: integer `1`, expected unit"},
        // Only null is a unit value.
        {"ssh_save_credential", credential(cred + R"(,"kind":{"password":{}})"), bad_cred + "invalid type: map, expected unit"},
        {"ssh_save_credential", credential(cred + R"(,"kind":7)"), bad_cred + "invalid type: integer `7`, expected string or map"},
        {"ssh_save_credential", credential(fmt::format(R"("id":"","name":"d","kind":"key","created_at":"{}","updated_at":"{}")", T, T)),
         bad_cred + "UUID parsing failed: ", true},
        // A default member may be left out; a number out of its range is a value error.
        {"ssh_save", connection(conn), not_connected},
        {"ssh_save", connection(conn + R"(,"port":70000)"),
         "invalid args `connection` for command `ssh_save`: invalid value: integer `70000`, expected u16"},
        {"ssh_save", connection(conn + R"(,"port":-1)"),
         "invalid args `connection` for command `ssh_save`: invalid value: integer `-1`, expected u16"},
        // Attachments: object form, array form, and the list itself.
        {"chat_add_attachments", attachments(R"([{"path":"/p","kind":"file","other":[1]}])"), not_connected},
        {"chat_add_attachments", attachments(fmt::format(R"([{{"node_id":"{}","path":"/p","kind":"dir"}}])", "6F1C2B9E3A4D4E5F8A6B7C8D9E0F1A2B")),
         not_connected},
        {"chat_add_attachments", attachments(fmt::format(R"([{{"node_id":"{{{}}}","path":"/p","kind":"dir"}}])", U)), not_connected},
        {"chat_add_attachments", attachments(fmt::format(R"([{{"node_id":"urn:uuid:{}","path":"/p","kind":"dir"}}])", U)), not_connected},
        {"chat_add_attachments", attachments(R"([{"node_id":null,"node_label":null,"path":"/p","kind":"file"}])"), not_connected},
        {"chat_add_attachments", attachments(R"([])"), not_connected},
        {"chat_add_attachments", attachments(R"([{}])"), bad_items + "missing field `path`"},
        {"chat_add_attachments", attachments(R"([{"path":"/p","kind":"File"}])"),
         bad_items + "unknown variant `File`, expected `file` or `dir`"},
        {"chat_add_attachments", attachments(R"([{"node_id":"abc","path":"/p","kind":"file"}])"), bad_items + "UUID parsing failed: ", true},
        {"chat_add_attachments", attachments(R"([{"node_id":5,"path":"/p","kind":"file"}])"),
         bad_items + "invalid type: integer `5`, expected a formatted UUID string"},
        {"chat_add_attachments", attachments(R"([[]])"),
         bad_items + "invalid length 2, expected struct ChatAttachmentInput with 4 elements"},
        {"chat_add_attachments", attachments(R"([[null,null,"/p"]])"),
         bad_items + "invalid length 3, expected struct ChatAttachmentInput with 4 elements"},
        {"chat_add_attachments", attachments(R"([[null,null,"/p","file"]])"), not_connected},
        {"chat_add_attachments", attachments(R"([[null,null,"/p","file",1]])"),
         bad_items + "invalid length 5, expected fewer elements in array"},
        {"chat_add_attachments", attachments(R"({"path":"/p","kind":"file"})"), bad_items + "invalid type: map, expected a sequence"},
        {"chat_add_attachments", attachments(R"([null])"), bad_items + "invalid type: unit value, expected struct ChatAttachmentInput"},
        // One word as an argument of its own.
        {"agent_assets_save", R"({"scope":{"kind":"user"},"kind":"command","relPath":"","content":""})", not_connected},
        {"agent_assets_save", R"({"scope":{"kind":"user"},"kind":{"skill":null},"relPath":"a","content":"b"})", not_connected},
        {"agent_assets_save", R"({"scope":{"kind":"user"},"kind":"Skill","relPath":"a","content":"b"})",
         "invalid args `kind` for command `agent_assets_save`: unknown variant `Skill`, expected one of `skill`, `agent`, `command`"},
        // Profiles: required members, defaults.
        {"save_profile", R"({"profile":{"name":"p","token":"t"}})",
         "invalid args `profile` for command `save_profile`: missing field `is_default`"},
        {"save_profile", R"({"profile":"x"})",
         "invalid args `profile` for command `save_profile`: invalid type: string \"x\", expected struct ConnectionProfile"},
        {"save_profile", R"({"profile":{"name":"p","token":"t","is_default":false,"nodes":[{"address":"a","x":1}]}})", ""},
        {"save_project_runners", R"({"projectId":"6f1c2b9e-3a4d-4e5f-8a6b-7c8d9e0f1a2b","entries":[{"id":"r","label":"l","command":"c","cwd":null}]})",
         "invalid args `entries` for command `save_project_runners`: invalid type: unit value, expected a string"},
        {"save_project_runners", R"({"projectId":"6f1c2b9e-3a4d-4e5f-8a6b-7c8d9e0f1a2b","entries":[{"id":"r","label":"l","command":"c"}]})", ""},
        {"save_project_runners", R"({"projectId":"6f1c2b9e-3a4d-4e5f-8a6b-7c8d9e0f1a2b","entries":[5]})",
         "invalid args `entries` for command `save_project_runners`: invalid type: integer `5`, expected struct ProjectRunnerEntry"},
        {"save_project_command_usage", R"({"projectId":"6f1c2b9e-3a4d-4e5f-8a6b-7c8d9e0f1a2b","entries":[["ls",1,false,true]]})",
         "invalid args `entries` for command `save_project_command_usage`: invalid length 4, expected fewer elements in array"},
        {"save_project_command_usage", R"({"projectId":"6f1c2b9e-3a4d-4e5f-8a6b-7c8d9e0f1a2b","entries":[{"command":"ls","count":-1}]})",
         "invalid args `entries` for command `save_project_command_usage`: invalid value: integer `-1`, expected u64"},
        {"save_project_command_usage", R"({"projectId":"6f1c2b9e-3a4d-4e5f-8a6b-7c8d9e0f1a2b","entries":[["ls",2]]})", ""},
        {"chat_send", fmt::format(R"({{"chatId":"{}","text":"t","linkedNotes":[],"files":"x"}})", U),
         "invalid args `files` for command `chat_send`: invalid type: string \"x\", expected a sequence"},
    });
}

TEST(FrontEndArgumentChecks, NodeIdsIdListsPastedFilesAndProviders) {
    auto files = [](int n, const std::string& data) {
        std::string list;
        for (int i = 0; i < n; ++i) list += fmt::format(R"({}{{"name":"f{}","data_base64":"{}"}})", i ? "," : "", i, data);
        return fmt::format(R"({{"chatId":"{}","text":"t","linkedNotes":[],"files":[{}]}})", U, list);
    };
    const std::string upper = "6F1C2B9E-3A4D-4E5F-8A6B-7C8D9E0F1A2B";
    expect_errors({
        {"ssh_list", R"({"nodeId":null})", not_connected},
        {"ssh_list", R"({"nodeId":""})", not_connected},
        {"ssh_list", R"({})", not_connected},
        {"ssh_list", fmt::format(R"({{"nodeId":"{}"}})", upper), not_connected},
        {"ssh_list", fmt::format(R"({{"nodeId":"{} "}})", U), "invalid node_id: ", true},
        {"agent_assets_apply", fmt::format(R"({{"ids":["{}","nope",""],"nodeId":"bad"}})", U), "invalid id: ", true},
        {"agent_assets_apply", fmt::format(R"({{"ids":["{}","{}"],"nodeId":"bad"}})", U, U), "invalid node_id: ", true},
        {"agent_assets_apply", R"({"ids":[]})", not_connected},
        {"chat_remove_attachments", fmt::format(R"({{"chatId":"nope","attachmentIds":[" {}"]}})", U), "invalid attachment id: ", true},
        {"chat_send", files(16, "YQ=="), not_connected},
        {"chat_send", files(17, "YQ=="), "a chat message can contain at most 16 pasted files"},
        {"chat_send", files(1, "YQ"), "invalid base64 for f0: ", true},
        {"chat_send", files(1, "YQ==\\n"), "invalid base64 for f0: ", true},
        {"chat_send", files(0, ""), not_connected},
    });
}

}  // namespace
}  // namespace vesk::app
