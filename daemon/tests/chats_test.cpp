// Chats against a real veskd: their records and transcripts, a message run
// by a fake agent (daemon/tests/fixtures/agents/chat/), and the chat's tool
// server `vesk chat mcp` driven by the official MCP SDK client against the
// real chat, with only what the agent's environment gave it.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "daemon/testing/vesk_cli.hpp"
#include "daemon/tests/client.hpp"
#include "util/testing/support.hpp"
#include "wire/json.hpp"
#include "wire/messages/a_chats.hpp"
#include "wire/messages/b_chats.hpp"
#include "wire/messages/cluster.hpp"
#include "wire/messages/sessions.hpp"
#include "wire/messages/b_notes.hpp"
#include "wire/requests/chats.hpp"
#include "wire/requests/notes.hpp"
#include "wire/requests/sessions.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
namespace fs = std::filesystem;
using vesk::testing::spit;
using namespace std::chrono_literals;
using K = wire::ServerKind;
using testing::Client;

constexpr const char* token = "chats-test-token";
const fs::path sdk_client_dir = VESK_MCP_SDK_CLIENT_DIR;

std::string member_text(const json::Value& v, std::string_view name) {
    const auto* m = json::find_member(v, name);
    return m && m->get<std::string>() ? *m->get<std::string>() : std::string();
}

class ChatsTest : public ::testing::Test {
protected:
    vesk::testing::TempDir work;
    fs::path workspace = work / "workspace";
    fs::path attached = work / "attached";
    testing::Veskd veskd{token, "", {{"PATH", fmt::format("{}/chat:{}", VESK_AGENT_FIXTURES, std::getenv("PATH"))}}};

    void SetUp() override {
        fs::create_directories(workspace);
        fs::create_directories(attached / "sub");
        spit(attached / "notes.txt", "the plan");
        spit(attached / "sub" / "b.txt", "bb");
        spit(work / "secret.txt", "not attached");
    }

    std::unique_ptr<Client> client() {
        auto c = std::make_unique<Client>(veskd.port());
        // Patient: a fresh daemon on a loaded machine may take a while.
        c->send(wire::req::cli_auth(token));
        EXPECT_TRUE(c->expect<m::AuthResult>(K::AuthResult, 30s).success);
        return c;
    }

    wire::ChatInfo create(Client& c) {
        c.send(rq::CreateChat{.title = "First chat",
                              .provider = wire::AgentProvider::Claude,
                              .workspace_kind = wire::ChatWorkspaceKind::Dedicated,
                              .workspace_dir = workspace.string(),
                              .attachments = {{.path = attached.string(), .kind = wire::ChatAttachmentKind::Dir}}});
        return c.expect<m::ChatCreated>().chat;
    }
};

TEST_F(ChatsTest, ChatsAreKeptRenamedAndDeleted) {
    auto c = client();
    auto other = client();
    auto chat = create(*c);
    EXPECT_EQ(chat.title, "First chat");
    EXPECT_EQ(chat.workspace_dir, workspace.string());
    ASSERT_EQ(chat.attachments.size(), 1u);
    EXPECT_EQ(other->expect<m::ChatCreated>().chat.id, chat.id);

    c->send(rq::RenameChat{chat.id, "Renamed"});
    EXPECT_EQ(c->expect<m::ChatUpdated>().chat.title, "Renamed");
    c->send(rq::UpdateChatSettings{chat.id, {.model = "opus", .permission_mode = "plan"}});
    auto updated = c->expect<m::ChatUpdated>().chat;
    EXPECT_EQ(updated.model, "opus");
    EXPECT_EQ(updated.permission_mode, "plan");

    veskd.restart();
    c = client();
    c->send(rq::ListChats{});
    auto list = c->expect<m::ChatList>();
    ASSERT_EQ(list.chats.size(), 1u);
    EXPECT_EQ(list.chats[0].title, "Renamed");

    c->send(rq::DeleteChat{chat.id});
    EXPECT_EQ(c->expect<m::ChatDeleted>().chat_id, chat.id);
    c->send(rq::OpenChat{chat.id});
    EXPECT_EQ(c->expect<m::Error>().message, "chat not found");
}

TEST_F(ChatsTest, MessageRunsTheAgentWithTheToolServerAndKeepsTheTranscript) {
    auto c = client();
    auto chat = create(*c);
    c->send(rq::SendChatMessage{.chat_id = chat.id, .text = "what is attached?"});

    // The transcript grows as appending histories; the chat goes idle.
    std::vector<std::string> lines;
    std::optional<json::Value> probe;
    auto deadline = std::chrono::steady_clock::now() + 30s;
    bool idle = false;
    while (!idle && std::chrono::steady_clock::now() < deadline) {
        auto frame = c->next(30s);
        ASSERT_TRUE(frame);
        auto message = frame->message();
        if (!message) continue;
        if (const auto* h = message->get<m::ChatHistory>()) {
            EXPECT_TRUE(h->append);
            for (const auto& l : h->lines) {
                lines.push_back(l);
                auto v = json::parse(l);
                if (v && member_text(*v, "type") == "probe") probe = *v;
            }
        }
        if (const auto* u = message->get<m::ChatUpdated>()) {
            EXPECT_TRUE(u->chat.session_id.has_value());
            if (!u->chat.is_working && u->chat.last_answer_at) idle = true;
        }
    }
    ASSERT_TRUE(idle);
    ASSERT_TRUE(probe) << "the agent printed no probe";
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.front().find("what is attached?"), std::string::npos);
    EXPECT_EQ(member_text(*probe, "chat_id"), chat.id.to_string());
    EXPECT_EQ(member_text(*probe, "socket"), fmt::format("127.0.0.1:{}", veskd.port()));
    EXPECT_EQ(json::to_compact(*json::find_member(*probe, "has_token")), "true");
    EXPECT_EQ(json::to_compact(*json::find_member(*probe, "token_in_args")), "false");

    c->send(rq::OpenChat{chat.id});
    auto history = c->expect<m::ChatHistory>();
    EXPECT_FALSE(history.append);
    EXPECT_EQ(history.lines, lines);

    // The tool server the agent was told of, with the agent's environment.
    if (!fs::exists(sdk_client_dir / "node_modules" / "@modelcontextprotocol" / "sdk")) {
        GTEST_SKIP() << "MCP SDK not installed in " << sdk_client_dir;
    }
    const auto* config = json::find_member(*probe, "mcp_config");
    ASSERT_TRUE(config);
    const auto* servers = json::find_member(*config, "mcpServers");
    ASSERT_TRUE(servers);
    const auto* server = json::find_member(*servers, "vesk-chat-context");
    ASSERT_TRUE(server);
    auto program = member_text(*server, "command");
    auto calls = fmt::format(
        R"([{{"name":"vesk_list_context"}},)"
        R"({{"name":"vesk_read_context_file","arguments":{{"path":"{}"}}}},)"
        R"({{"name":"vesk_read_context_file","arguments":{{"path":"{}"}}}},)"
        R"({{"name":"vesk_set_chat_title","arguments":{{"title":"  Named by the agent "}}}}])",
        (attached / "notes.txt").string(), (work / "secret.txt").string());
    vesk::testing::SpawnOptions options;
    options.argv = {"/usr/bin/env", "node", (sdk_client_dir / "client.mjs").string(), program, "chat", calls};
    options.env = {{"TORMIL_DAEMON_SOCKET", std::nullopt}, {"VESK_DAEMON_SOCKET", member_text(*probe, "socket")},
                   {"TORMIL_TOKEN", std::nullopt},         {"VESK_TOKEN", token},
                   {"TORMIL_CHAT_ID", std::nullopt},       {"VESK_CHAT_ID", member_text(*probe, "chat_id")},
                   {"XDG_CONFIG_HOME", testing::closed_update_config_home(veskd).string()}};
    auto out = vesk::testing::run(options, 60s);
    ASSERT_EQ(out.exit_code, 0) << out.stderr_text;
    auto summary = json::parse(out.stdout_text);
    ASSERT_TRUE(summary) << out.stdout_text;
    const auto* results = json::find_member(*summary, "results")->get<json::Array>();
    ASSERT_EQ(results->size(), 4u);
    auto text = [&](std::size_t i) { return member_text((*results)[i], "text"); };
    auto failed = [&](std::size_t i) { return json::to_compact(*json::find_member((*results)[i], "isError")) == "true"; };
    EXPECT_FALSE(failed(0));
    EXPECT_EQ(text(0), fmt::format("[dir] {} (node: {}) - on this machine - read it with your own file tools\n"
                                   "  {} (8 bytes)\n  {} (2 bytes)\n",
                                   attached.string(), chat.attachments[0].node_label, (attached / "notes.txt").string(),
                                   (attached / "sub" / "b.txt").string()));
    EXPECT_FALSE(failed(1));
    EXPECT_EQ(text(1), "the plan");
    EXPECT_TRUE(failed(2));
    EXPECT_EQ(text(2), "error: the path is not attached to this chat");
    EXPECT_FALSE(failed(3));
    EXPECT_EQ(text(3), "Chat title set to 'Named by the agent'.");
}

TEST_F(ChatsTest, CodexIsToldOfTheToolServerWithoutTheTokenOnItsCommandLine) {
    auto c = client();
    c->send(rq::CreateChat{.title = "Codex chat",
                          .provider = wire::AgentProvider::Codex,
                          .workspace_kind = wire::ChatWorkspaceKind::Dedicated,
                          .workspace_dir = workspace.string()});
    auto chat = c->expect<m::ChatCreated>().chat;
    c->send(rq::SendChatMessage{.chat_id = chat.id, .text = "hello"});
    std::string answer;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    bool idle = false;
    while (!idle && std::chrono::steady_clock::now() < deadline) {
        auto frame = c->next(60s);
        ASSERT_TRUE(frame);
        auto message = frame->message();
        if (!message) continue;
        if (const auto* h = message->get<m::ChatHistory>()) {
            for (const auto& l : h->lines) {
                if (l.find("agent_message") != std::string::npos) answer = l;
            }
        }
        if (const auto* u = message->get<m::ChatUpdated>()) idle = !u->chat.is_working && u->chat.last_answer_at;
    }
    ASSERT_TRUE(idle);
    EXPECT_NE(answer.find(fmt::format("chat={} socket=127.0.0.1:{} has_token=true", chat.id.to_string(), veskd.port())),
              std::string::npos)
        << answer;

    std::ifstream in(workspace / "codex-argv", std::ios::binary);
    std::vector<std::string> argv;
    for (std::string arg; std::getline(in, arg, '\0');) argv.push_back(arg);
    for (const auto& arg : argv) EXPECT_EQ(arg.find(token), std::string::npos) << arg;
    auto overrides = [&](std::string_view prefix) {
        std::vector<std::string> found;
        for (std::size_t i = 0; i + 1 < argv.size(); ++i) {
            if (argv[i] == "-c" && argv[i + 1].starts_with(prefix)) found.push_back(argv[i + 1].substr(prefix.size()));
        }
        return found;
    };
    auto command = overrides("mcp_servers.vesk-chat-context.command=");
    ASSERT_EQ(command.size(), 1u);
    EXPECT_TRUE(command[0].starts_with('"') && command[0].ends_with("vesk\"")) << command[0];
    EXPECT_EQ(overrides("mcp_servers.vesk-chat-context.args="), std::vector<std::string>{R"(["chat","mcp"])"});
    EXPECT_EQ(overrides("mcp_servers.vesk-chat-context.env_vars="),
              std::vector<std::string>{R"(["VESK_CHAT_ID","VESK_DAEMON_SOCKET","VESK_TOKEN"])"});
    // The prompt came on standard input, never among the arguments.
    EXPECT_EQ(argv.back(), "-");
}

TEST_F(ChatsTest, McpServersComeFromTheAgentsConfigurationFiles) {
    auto c = client();
    auto home = veskd.home();
    // Nothing configured: an empty list, not a fixed entry.
    c->send(rq::ListMcpServers{workspace.string()});
    EXPECT_TRUE(c->expect<m::McpServerList>().servers.empty());

    spit(home / ".claude.json", fmt::format(R"({{"mcpServers":{{"docs":{{"command":"npx","args":["docs-server","--x"]}},
        "shared":{{"command":"user-shared"}}}},
      "projects":{{"{}":{{"mcpServers":{{"local":{{"type":"sse","url":"http://127.0.0.1:9/sse"}}}}}}}}}})",
                                            workspace.string()));
    spit(workspace / ".mcp.json", R"({"mcpServers":{"shared":{"type":"http","url":"http://127.0.0.1:9/mcp"}}})");
    fs::create_directories(home / ".codex");
    spit(home / ".codex" / "config.toml", "[mcp_servers.search]\ncommand = \"search-mcp\"\nargs = [\"--fast\"]\n");

    c->send(rq::ListMcpServers{workspace.string()});
    auto servers = c->expect<m::McpServerList>().servers;
    ASSERT_EQ(servers.size(), 4u);
    EXPECT_EQ(servers[0], (wire::McpServerInfo{"docs", wire::McpServerScope::User, "stdio", "npx docs-server --x"}));
    EXPECT_EQ(servers[1], (wire::McpServerInfo{"local", wire::McpServerScope::Workspace, "sse", "http://127.0.0.1:9/sse"}));
    EXPECT_EQ(servers[2], (wire::McpServerInfo{"search", wire::McpServerScope::User, "stdio", "search-mcp --fast"}));
    // The folder's own file wins over the user's entry of the same name.
    EXPECT_EQ(servers[3], (wire::McpServerInfo{"shared", wire::McpServerScope::Project, "http", "http://127.0.0.1:9/mcp"}));

    // Without a folder only the user's servers; a broken file adds nothing.
    spit(home / ".codex" / "config.toml", "[mcp_servers.search\n");
    c->send(rq::ListMcpServers{});
    auto user = c->expect<m::McpServerList>().servers;
    ASSERT_EQ(user.size(), 2u);
    EXPECT_EQ(user[0].name, "docs");
    EXPECT_EQ(user[1].name, "shared");
}

TEST_F(ChatsTest, DesignChatsListTheScreensOfTheirDesignFolder) {
    auto c = client();
    auto dir = work / "design-ws";
    c->send(rq::CreateChat{.title = "Design",
                          .provider = wire::AgentProvider::Claude,
                          .workspace_kind = wire::ChatWorkspaceKind::Design,
                          .workspace_dir = dir.string()});
    auto chat = c->expect<m::ChatCreated>().chat;
    // A new workspace folder is made, with its design folder.
    ASSERT_TRUE(fs::is_directory(dir / "design"));
    c->send(rq::GetChatDesignScreens{chat.id});
    EXPECT_TRUE(c->expect<m::ChatDesignScreens>().screens.empty());

    spit(dir / "design" / "home.html", "<h1>Home</h1>");
    spit(dir / "design" / "about.HTML", "<h1>About</h1>");
    spit(dir / "design" / "notes.md", "not a screen");
    spit(work / "outside.html", "<h1>secret</h1>");
    fs::create_symlink(work / "outside.html", dir / "design" / "link.html");
    c->send(rq::GetChatDesignScreens{chat.id});
    auto screens = c->expect<m::ChatDesignScreens>();
    EXPECT_EQ(screens.chat_id, chat.id);
    ASSERT_EQ(screens.screens.size(), 2u);
    EXPECT_EQ(screens.screens[0], (wire::ChatDesignScreen{"about.HTML", "<h1>About</h1>"}));
    EXPECT_EQ(screens.screens[1], (wire::ChatDesignScreen{"home.html", "<h1>Home</h1>"}));

    c->send(rq::CreateChat{.title = "Relative",
                          .provider = wire::AgentProvider::Claude,
                          .workspace_kind = wire::ChatWorkspaceKind::Dedicated,
                          .workspace_dir = "relative/folder"});
    EXPECT_EQ(c->expect<m::Error>().message, "the workspace folder relative/folder is not an absolute path");
}

TEST_F(ChatsTest, AttachingAnswersTheStatuses) {
    auto c = client();
    auto chat = create(*c);
    c->send(rq::AddChatAttachments{chat.id, {{.path = (attached / "notes.txt").string(), .kind = wire::ChatAttachmentKind::File}}});
    EXPECT_EQ(c->expect<m::ChatUpdated>().chat.attachments.size(), 2u);
    auto statuses = c->expect<m::ChatAttachmentStatuses>();
    EXPECT_EQ(statuses.chat_id, chat.id);
    ASSERT_EQ(statuses.statuses.size(), 2u);
    EXPECT_EQ(statuses.statuses[1].attachment.path, (attached / "notes.txt").string());
}

TEST_F(ChatsTest, ANotesChatWorksInTheNotesVault) {
    auto c = client();
    auto vault = work / "my vault";
    c->send(rq::SetNotesSettings{.enabled = false, .local_dir = vault.string(), .sync_interval_secs = 300});
    EXPECT_EQ(c->expect<m::NotesSettings>().settings.local_dir, vault.string());
    // The folder asked for does not matter: the vault is the workspace.
    c->send(rq::CreateChat{.title = "Notes",
                           .provider = wire::AgentProvider::Claude,
                           .workspace_kind = wire::ChatWorkspaceKind::Notes,
                           .workspace_dir = (work / "elsewhere").string()});
    auto chat = c->expect<m::ChatCreated>().chat;
    EXPECT_EQ(chat.workspace_kind, wire::ChatWorkspaceKind::Notes);
    EXPECT_EQ(fs::weakly_canonical(chat.workspace_dir), fs::weakly_canonical(vault));
    EXPECT_FALSE(fs::exists(work / "elsewhere"));
}

// The chat's transcript lines as they arrive, until `done` says a line is
// the one waited for (then it is given) or the chat goes idle (then none).
std::optional<json::Value> until_line(Client& c, const std::function<bool(const json::Value&)>& done,
                                      std::vector<std::string>* seen = nullptr) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
        auto frame = c.next(60s);
        if (!frame) return std::nullopt;
        auto message = frame->message();
        if (!message) continue;
        if (const auto* h = message->get<m::ChatHistory>()) {
            for (const auto& l : h->lines) {
                if (seen) seen->push_back(l);
                auto v = json::parse(l);
                if (v && done(*v)) return *v;
            }
        }
    }
    return std::nullopt;
}

// Its agent asks before it uses a tool (daemon/tests/fixtures/agents/approve/).
class ChatApprovalTest : public ::testing::Test {
protected:
    vesk::testing::TempDir work;
    fs::path workspace = work / "workspace";
    testing::Veskd asking{token, "", {{"PATH", fmt::format("{}/approve:{}", VESK_AGENT_FIXTURES, std::getenv("PATH"))}}};

    void SetUp() override { fs::create_directories(workspace); }

    std::unique_ptr<Client> asking_client() {
        auto c = std::make_unique<Client>(asking.port());
        c->send(wire::req::cli_auth(token));
        EXPECT_TRUE(c->expect<m::AuthResult>(K::AuthResult, 30s).success);
        return c;
    }
};

TEST_F(ChatApprovalTest, AnApprovedToolLetsTheTurnFinishAndAWrongRequestIsRefused) {
    auto c = asking_client();
    c->send(rq::CreateChat{.title = "Asking chat",
                           .provider = wire::AgentProvider::Claude,
                           .workspace_kind = wire::ChatWorkspaceKind::Dedicated,
                           .workspace_dir = workspace.string()});
    auto chat = c->expect<m::ChatCreated>().chat;
    c->send(rq::SendChatMessage{.chat_id = chat.id, .text = "list the files"});
    auto ask = until_line(*c, [](const json::Value& v) { return member_text(v, "type") == "control_request"; });
    ASSERT_TRUE(ask) << "the agent asked nothing";
    EXPECT_EQ(member_text(*ask, "request_id"), "ask-1");

    // An id the agent does not wait for is refused; the agent still waits.
    c->send(rq::ApproveChatPermissions{.chat_id = chat.id, .request_ids = {"nope"}});
    EXPECT_EQ(c->expect<m::Error>().message, "no permission request is waiting with the id nope");

    c->send(rq::ApproveChatPermissions{.chat_id = chat.id, .request_ids = {"ask-1"}});
    std::vector<std::string> lines;
    auto answer = until_line(*c, [](const json::Value& v) { return member_text(v, "type") == "result"; }, &lines);
    ASSERT_TRUE(answer);
    EXPECT_EQ(member_text(*answer, "result"), "approved and done") << fmt::format("{}", fmt::join(lines, "\n"));
    auto answered = std::ranges::find_if(lines, [](const std::string& l) {
        return l.find(R"("type":"control_response")") != std::string::npos && l.find(R"("request_id":"ask-1")") != std::string::npos;
    });
    EXPECT_NE(answered, lines.end()) << "the answer is not in the transcript";

    // Answered and finished: nothing waits any more.
    c->send(rq::ApproveChatPermissions{.chat_id = chat.id, .request_ids = {"ask-1"}});
    EXPECT_NE(c->expect<m::Error>().message.find("no permission request"), std::string::npos);
}

TEST_F(ChatApprovalTest, AnAgentThatCannotPauseIsToldInTheTranscript) {
    auto c = asking_client();
    c->send(rq::CreateChat{.title = "Codex chat",
                           .provider = wire::AgentProvider::Codex,
                           .workspace_kind = wire::ChatWorkspaceKind::Dedicated,
                           .workspace_dir = workspace.string()});
    auto chat = c->expect<m::ChatCreated>().chat;
    c->send(rq::ApproveChatPermissions{.chat_id = chat.id, .request_ids = {"r1"}});
    auto line = c->expect<m::ChatHistory>();
    EXPECT_TRUE(line.append);
    ASSERT_EQ(line.lines.size(), 1u);
    auto v = json::parse(line.lines[0]);
    ASSERT_TRUE(v);
    EXPECT_EQ(member_text(*v, "type"), "stderr");
    EXPECT_NE(member_text(*v, "data").find("Codex cannot pause a turn for an approval"), std::string::npos);
    EXPECT_EQ(c->expect<m::Error>().message, "no permission request is waiting: Codex does not ask for approvals");
}


// Its agent says a last word when it is stopped (daemon/tests/fixtures/agents/late/).
class LateAgentChatTest : public ::testing::Test {
protected:
    vesk::testing::TempDir work;
    fs::path workspace = work / "workspace";
    testing::Veskd late{token, "", {{"PATH", fmt::format("{}/late:{}", VESK_AGENT_FIXTURES, std::getenv("PATH"))}}};

    void SetUp() override { fs::create_directories(workspace); }

    std::unique_ptr<Client> late_client() {
        auto c = std::make_unique<Client>(late.port());
        c->send(wire::req::cli_auth(token));
        EXPECT_TRUE(c->expect<m::AuthResult>(K::AuthResult, 30s).success);
        return c;
    }

    fs::path data() const { return late.home() / "data" / "vesk"; }
    fs::path transcript(const Uuid& chat) const { return data() / "chats" / (chat.to_string() + ".jsonl"); }

    // Sends the chat a message and gives its agent's session once the agent
    // is under way (it has said who it is), attached.
    std::optional<Uuid> started_agent(Client& c, const Uuid& chat) {
        c.send(rq::SendChatMessage{.chat_id = chat, .text = "take your time"});
        std::optional<Uuid> session;
        bool started = false;
        while (!session || !started) {
            auto frame = c.next(60s);
            if (!frame) {
                ADD_FAILURE() << "the agent did not start";
                return std::nullopt;
            }
            auto message = frame->message();
            if (!message) continue;
            if (message->get<m::Error>()) {
                ADD_FAILURE() << message->diagnostic_text();
                return std::nullopt;
            }
            if (const auto* u = message->get<m::ChatUpdated>(); u && u->chat.session_id) session = u->chat.session_id;
            if (const auto* h = message->get<m::ChatHistory>()) {
                started = started || std::ranges::any_of(h->lines, [](const std::string& l) {
                    auto v = json::parse(l);
                    return v && member_text(*v, "type") == "system";
                });
            }
        }
        c.send(rq::Attach{*session});
        c.expect<m::Attached>();
        return session;
    }

    // Deletes the chat and reads until it is deleted and its agent's session
    // has ended (after the agent's last line was taken), in either order; no
    // line of the chat goes out.
    void delete_and_await_the_end(Client& c, const Uuid& chat, const Uuid& session) {
        c.send(rq::DeleteChat{chat});
        bool deleted = false;
        bool ended = false;
        while (!deleted || !ended) {
            auto frame = c.next(60s);
            ASSERT_TRUE(frame) << (deleted ? "the agent's session did not end" : "the chat was not deleted");
            auto message = frame->message();
            if (!message) continue;
            ASSERT_FALSE(message->get<m::Error>()) << message->diagnostic_text();
            if (const auto* h = message->get<m::ChatHistory>()) ADD_FAILURE() << "a deleted chat's line went out: " << h->lines.front();
            if (const auto* d = message->get<m::ChatDeleted>()) deleted = deleted || d->chat_id == chat;
            if (const auto* done = message->get<m::SessionCompleted>()) ended = ended || done->session_id == session;
        }
    }
};

// The agent's answer that comes after the chat was deleted finds no chat:
// nothing writes its transcript again, and no one is told of it.
TEST_F(LateAgentChatTest, ADeletedChatKeepsNoTranscriptOfWhatItsAgentSaysLast) {
    auto c = late_client();
    auto other = late_client();
    c->send(rq::CreateChat{.title = "Late chat",
                           .provider = wire::AgentProvider::Claude,
                           .workspace_kind = wire::ChatWorkspaceKind::Dedicated,
                           .workspace_dir = workspace.string()});
    auto chat = c->expect<m::ChatCreated>().chat;
    EXPECT_EQ(other->expect<m::ChatCreated>().chat.id, chat.id);
    auto session = started_agent(*c, chat.id);
    ASSERT_TRUE(session);
    ASSERT_TRUE(fs::exists(transcript(chat.id)));
    delete_and_await_the_end(*c, chat.id, *session);
    EXPECT_FALSE(fs::exists(transcript(chat.id))) << "the deleted chat's transcript was written again";
    EXPECT_FALSE(fs::exists(transcript(chat.id).replace_extension()));

    // The other connection heard of the deletion, and of nothing that failed.
    EXPECT_EQ(other->expect<m::ChatDeleted>().chat_id, chat.id);
    other->send(rq::ListChats{});
    EXPECT_TRUE(other->expect<m::ChatList>().chats.empty());
}

// A deleted chat takes its agent's session with it once the agent has
// ended: the folder of the chat (its workspace here), which the stopped
// agent still writes in, its agent's transcript and the ended session's
// record, which would answer for it after a restart.
TEST_F(LateAgentChatTest, ADeletedChatLeavesNothingOfItsAgentBehind) {
    auto c = late_client();
    c->send(rq::CreateChat{.title = "Own workspace", .provider = wire::AgentProvider::Claude,
                           .workspace_kind = wire::ChatWorkspaceKind::Dedicated});
    auto chat = c->expect<m::ChatCreated>().chat;
    EXPECT_EQ(fs::path(chat.workspace_dir), data() / "chats" / chat.id.to_string() / "workspace");
    auto session = started_agent(*c, chat.id);
    ASSERT_TRUE(session);
    auto agent_transcript = data() / "agents" / (session->to_string() + ".jsonl");
    ASSERT_TRUE(fs::exists(agent_transcript));
    delete_and_await_the_end(*c, chat.id, *session);

    EXPECT_FALSE(fs::exists(data() / "chats" / chat.id.to_string())) << "made again by the stopped agent";
    EXPECT_FALSE(fs::exists(agent_transcript));
    c.reset();
    late.restart();
    c = late_client();
    c->send(rq::GetSessionHistory{.session_id = *session});
    auto answer = c->await(K::SessionUnknown, 30s);
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->get<m::SessionUnknown>()) << answer->diagnostic_text();
}

}  // namespace
}  // namespace vesk::daemon
