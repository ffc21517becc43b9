#include "daemon/chats/chats.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iterator>
#include <fstream>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "daemon/projects/files.hpp"
#include "daemon/projects/paths.hpp"
#include "daemon/sessions/session_info.hpp"
#include "util/log.hpp"
#include "wire/json.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace fs = std::filesystem;

const auto& logger() {
    static auto l = log::get("veskd::chats");
    return l;
}

wire::Timestamp now() { return to_timestamp(std::chrono::system_clock::now()); }

Status check_title(const std::string& title) {
    if (title.size() > max_chat_title_bytes) return fail(fmt::format("a chat title is at most {} bytes", max_chat_title_bytes));
    return {};
}


}  // namespace

ChatManager::ChatManager(Store& store, agents::AgentSessions& agents, SessionManager& sessions,
                         ChatManagerOptions options)
    : store_(store), agents_(agents), sessions_(sessions), options_(std::move(options)) {
    if (auto made = ensure_private_dir(options_.chats_dir); !made) logger()->warn("chats: {}", made.error().report());
    // The agents of the last run did not survive it.
    if (auto all = store_.chats()) {
        for (auto& chat : *all) {
            if (!chat.session_id && !chat.is_working) continue;
            chat.session_id.reset();
            chat.is_working = false;
            (void)store_.put_chat(chat);
        }
    }
}

void ChatManager::set_outlet(agents::AgentOutlet* outlet) {
    std::lock_guard lock(mutex_);
    outlet_ = outlet;
}

void ChatManager::set_tool_server(ChatToolServer server) {
    std::lock_guard lock(mutex_);
    options_.tool_server = std::move(server);
}

std::vector<wire::ChatInfo> ChatManager::list() const {
    auto all = store_.chats();
    if (!all) {
        logger()->warn("chats: {}", all.error().report());
        return {};
    }
    return std::move(*all);
}

Result<wire::ChatInfo> ChatManager::find(const Uuid& id) const {
    VESK_TRY(auto all, store_.chats());
    for (auto& chat : all) {
        if (chat.id == id) return std::move(chat);
    }
    return fail("chat not found");
}

Status ChatManager::save(wire::ChatInfo& chat) {
    chat.updated_at = now();
    return store_.put_chat(chat);
}

void ChatManager::push(const wire::ServerMessage& message) {
    auto text = wire::write_server_message(message);
    std::lock_guard lock(mutex_);
    if (outlet_) outlet_->to_all(text);
}

// An attachment of this node is resolved once, now: what it names later
// must still be that path, with no link on the way (see read_context_file).
Result<wire::ChatAttachment> ChatManager::attachment_of(const wire::ChatAttachmentInput& item) const {
    VESK_TRY_STATUS(check_path_text(item.path));
    wire::ChatAttachment out{.id = Uuid::random_v4(),
                             .node_id = item.node_id ? item.node_id : options_.node_id,
                             .node_label = item.node_label.value_or(options_.node_label),
                             .path = item.path,
                             .kind = item.kind,
                             .added_at = now()};
    bool here = out.node_id == options_.node_id;
    std::error_code ec;
    if (here && fs::path(item.path).is_absolute()) {
        if (auto real = fs::canonical(item.path, ec); !ec) out.path = real.string();
    }
    return out;
}

Result<wire::ChatInfo> ChatManager::create(const wire::req::CreateChat& r) {
    VESK_TRY_STATUS(check_title(r.title));
    if (r.attachments.size() > max_chat_attachments) {
        return fail(fmt::format("a chat takes at most {} attachments", max_chat_attachments));
    }
    wire::ChatInfo chat{.id = Uuid::random_v4(),
                        .project_id = r.project_id,
                        .title = r.title,
                        .provider = r.provider,
                        .model = r.model,
                        .permission_mode = r.permission_mode,
                        .mcp_servers = r.mcp_servers,
                        .workspace_kind = r.workspace_kind,
                        .created_at = now()};
    if (chat.workspace_kind == wire::ChatWorkspaceKind::Notes) {
        // A notes chat works in the vault, wherever its settings put it.
        if (!options_.notes_vault) return fail("the notes vault is not available on this daemon");
        auto vault = options_.notes_vault();
        if (!vault) return fail(vault.error().wrap("opening the notes vault"));
        chat.workspace_dir = vault->string();
    } else if (r.workspace_dir && !r.workspace_dir->empty()) {
        // A new workspace is asked for by the folder it is to have.
        fs::path dir = *r.workspace_dir;
        if (!dir.is_absolute()) return fail(fmt::format("the workspace folder {} is not an absolute path", dir.string()));
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) {
            fs::create_directories(dir, ec);
            if (ec) return fail(fmt::format("making the workspace folder {}: {}", dir.string(), ec.message()));
        }
        chat.workspace_dir = dir.string();
    } else {
        // A chat without a folder gets one of its own.
        auto dir = options_.chats_dir / chat.id.to_string() / "workspace";
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) return fail(fmt::format("making the chat's folder {}: {}", dir.string(), ec.message()));
        chat.workspace_dir = dir.string();
    }
    if (chat.workspace_kind == wire::ChatWorkspaceKind::Design) {
        std::error_code ec;
        fs::create_directories(fs::path(chat.workspace_dir) / design_folder, ec);
        if (ec) return fail(fmt::format("making the design folder in {}: {}", chat.workspace_dir, ec.message()));
    }
    for (const auto& item : r.attachments) {
        VESK_TRY(auto attachment, attachment_of(item));
        chat.attachments.push_back(std::move(attachment));
    }
    std::lock_guard lock(mutex_);
    VESK_TRY_STATUS(save(chat));
    return chat;
}

// A transcript line kept as it came only up to this size; a larger one is
// kept as a note of its size (it could never be sent whole).
constexpr std::size_t max_transcript_line_bytes = 8 * 1024 * 1024;
// The history goes out in messages of about this much: the first one
// replaces what the client shows, the rest append.
constexpr std::size_t history_piece_bytes = 4 * 1024 * 1024;

std::string bounded_transcript_line(std::string line) {
    if (line.size() <= max_transcript_line_bytes) return line;
    return fmt::format(R"({{"type":"vesk_line_omitted","bytes":{}}})", line.size());
}

Result<std::vector<m::ChatHistory>> ChatManager::open(const Uuid& id) const {
    VESK_TRY(auto chat, find(id));
    std::vector<m::ChatHistory> out;
    out.push_back({.chat = chat});
    std::size_t piece_bytes = 0;
    std::ifstream in(options_.chats_dir / (id.to_string() + ".jsonl"), std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        line = bounded_transcript_line(std::move(line));
        if (piece_bytes > 0 && piece_bytes + line.size() > history_piece_bytes) {
            out.push_back({.chat = chat, .append = true});
            piece_bytes = 0;
        }
        piece_bytes += line.size();
        out.back().lines.push_back(std::move(line));
    }
    return out;
}

Result<wire::ChatInfo> ChatManager::rename(const Uuid& id, std::string title) {
    VESK_TRY_STATUS(check_title(title));
    std::lock_guard lock(mutex_);
    VESK_TRY(auto chat, find(id));
    chat.title = std::move(title);
    VESK_TRY_STATUS(save(chat));
    return chat;
}

Result<wire::ChatInfo> ChatManager::update_settings(const Uuid& id, const wire::ChatSettings& settings) {
    std::lock_guard lock(mutex_);
    VESK_TRY(auto chat, find(id));
    chat.model = settings.model;
    chat.permission_mode = settings.permission_mode;
    chat.mcp_servers = settings.mcp_servers;
    VESK_TRY_STATUS(save(chat));
    return chat;
}

Status ChatManager::remove(const Uuid& id) {
    std::optional<Uuid> session;
    {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto chat, find(id));
        session = chat.session_id;
        VESK_TRY_STATUS(store_.delete_chat(id));
        resume_ids_.erase(id);
        // Under the lock the transcript's writer takes: a line of the agent
        // was written before (and goes now) or finds no chat.
        std::error_code ec;
        fs::remove(options_.chats_dir / (id.to_string() + ".jsonl"), ec);
    }
    // The chat's folder (its uploads, a dedicated workspace) and its agent's
    // transcript and record go once the agent has ended: a killed agent
    // still runs a moment and could make them again. The wait is here, on
    // the request's thread, not on the one that tells of the agent's end.
    if (session) {
        sessions_.kill(*session);
        auto ended = std::make_shared<std::promise<void>>();
        auto agent_gone = ended->get_future();
        agents_.forget(*session, [ended] { ended->set_value(); });
        if (agent_gone.wait_for(chat_agent_end_wait) != std::future_status::ready) {
            logger()->warn("chat {}: its agent had not ended when its folder was removed", id.to_string());
        }
    }
    std::error_code ec;
    fs::remove_all(options_.chats_dir / id.to_string(), ec);
    return {};
}

// The agent may still answer a chat deleted meanwhile: that line is dropped.
void ChatManager::transcript_line(const Uuid& id, const std::string& given) {
    auto line = bounded_transcript_line(given);
    wire::ChatInfo chat;
    {
        std::lock_guard lock(mutex_);
        auto found = find(id);
        if (!found) return;
        chat = std::move(*found);
        std::ofstream out(options_.chats_dir / (id.to_string() + ".jsonl"), std::ios::app | std::ios::binary);
        out << line << '\n';
    }
    push(m::ChatHistory{.chat = std::move(chat), .lines = {std::move(line)}, .append = true});
}

Status ChatManager::note(const Uuid& id, const std::string& text) {
    VESK_TRY(auto chat, find(id));
    (void)chat;
    transcript_line(id, json::to_compact(json::Object{{"data", text}, {"type", "stderr"}}));
    return {};
}

Status ChatManager::approve(const Uuid& id, const std::vector<std::string>& request_ids,
                            const agents::AgentSessions::PermissionAnswers& answers) {
    VESK_TRY(auto chat, find(id));
    if (!agents::provider(chat.provider).asks_permissions) {
        auto name = agents::provider_name(chat.provider);
        VESK_TRY_STATUS(note(id, fmt::format("{} cannot pause a turn for an approval: it runs each turn under the chat's "
                                             "permission mode. Choose another permission mode in Chat settings to let it "
                                             "use the tool.",
                                             name)));
        return fail(fmt::format("no permission request is waiting: {} does not ask for approvals", name));
    }
    if (!chat.session_id) return fail("no permission request is waiting: the chat's agent is not running");
    return agents_.approve(*chat.session_id, request_ids, answers);
}

void ChatManager::working(const Uuid& id, bool on) {
    wire::ChatInfo chat;
    {
        std::lock_guard lock(mutex_);
        auto found = find(id);
        if (!found) return;
        chat = std::move(*found);
        chat.is_working = on;
        if (!on) chat.last_answer_at = now();
        if (!save(chat)) return;
    }
    push(m::ChatUpdated{chat});
}

Result<SessionRecord> ChatManager::start_agent(const wire::ChatInfo& chat, std::string prompt) {
    agents::AgentSpawn spawn{.id = chat.session_id,
                             .provider = chat.provider,
                             .working_dir = chat.workspace_dir,
                             .name = chat.title,
                             .model = chat.model,
                             .permission_mode = chat.permission_mode,
                             .prompt = std::move(prompt),
                             .hidden = true,
                             .chat_id = chat.id,
                             .ask_permissions = true};
    std::optional<ChatToolServer> tool_server;
    {
        std::lock_guard lock(mutex_);
        if (auto it = resume_ids_.find(chat.id); it != resume_ids_.end()) spawn.resume_id = it->second;
        tool_server = options_.tool_server;
    }
    if (tool_server) {
        // The tool server's command line names no secret: the chat, the
        // daemon and the token reach it through the environment it inherits.
        const auto& t = *tool_server;
        spawn.mcp_servers = {{.name = "vesk-chat-context",
                               .command = t.program.string(),
                               .args = {"chat", "mcp"},
                               .env_names = {"VESK_CHAT_ID", "VESK_DAEMON_SOCKET", "VESK_TOKEN"}}};
        spawn.env = {{"VESK_CHAT_ID", chat.id.to_string()}, {"TORMIL_CHAT_ID", std::nullopt},
                     {"VESK_DAEMON_SOCKET", t.daemon_address}, {"TORMIL_DAEMON_SOCKET", std::nullopt},
                     {"VESK_TOKEN", t.token},                  {"TORMIL_TOKEN", std::nullopt}};
    }
    auto id = chat.id;
    spawn.on_line = [this, id](const std::string& line) { transcript_line(id, line); };
    spawn.on_working = [this, id](bool on) { working(id, on); };
    spawn.on_resume_id = [this, id](const std::string& resume) {
        std::lock_guard lock(mutex_);
        // Not for a chat deleted meanwhile.
        if (find(id)) resume_ids_[id] = resume;
    };
    return agents_.spawn(std::move(spawn));
}

Result<wire::ChatInfo> ChatManager::send(const wire::req::SendChatMessage& r) {
    if (r.files.size() > max_chat_files) return fail("A chat message can contain at most 16 pasted files");
    VESK_TRY(auto chat, find(r.chat_id));
    std::string prompt = r.text;
    // Pasted files are kept with the chat; the agent is told where.
    for (const auto& file : r.files) {
        std::string_view bytes(reinterpret_cast<const char*>(file.data.data.data()), file.data.data.size());
        VESK_TRY(auto path, save_attachment(options_.chats_dir / chat.id.to_string(), Uuid::random_v4(), file.name, bytes));
        prompt += fmt::format("\n\n[Pasted file {}: {}]", file.name, path.string());
    }
    for (const auto& note : r.linked_notes) prompt += fmt::format("\n\n[Linked note: {}]", note);
    if (prompt.empty()) return fail("a chat message needs text or a file");
    if (chat.session_id && sessions_.find(*chat.session_id)) {
        VESK_TRY_STATUS(sessions_.write_input(*chat.session_id, prompt));
        return chat;
    }
    // The chat names its new session before the session's first line.
    {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto fresh, find(r.chat_id));
        fresh.session_id = Uuid::random_v4();
        VESK_TRY_STATUS(save(fresh));
        chat = std::move(fresh);
    }
    if (auto started = start_agent(chat, std::move(prompt)); !started) {
        std::lock_guard lock(mutex_);
        if (auto fresh = find(r.chat_id)) {
            fresh->session_id.reset();
            (void)save(*fresh);
        }
        return fail(std::move(started.error()));
    }
    return chat;
}

Result<wire::ChatInfo> ChatManager::stop(const Uuid& id) {
    std::optional<Uuid> session;
    wire::ChatInfo chat;
    {
        std::lock_guard lock(mutex_);
        VESK_TRY(auto found, find(id));
        chat = std::move(found);
        session = chat.session_id;
        chat.session_id.reset();
        chat.is_working = false;
        VESK_TRY_STATUS(save(chat));
    }
    // The conversation is kept: the next message resumes the agent's session.
    if (session) sessions_.kill(*session);
    return chat;
}

Result<wire::ChatInfo> ChatManager::add_attachments(const Uuid& id, const std::vector<wire::ChatAttachmentInput>& items) {
    std::lock_guard lock(mutex_);
    VESK_TRY(auto chat, find(id));
    if (chat.attachments.size() + items.size() > max_chat_attachments) {
        return fail(fmt::format("a chat takes at most {} attachments", max_chat_attachments));
    }
    for (const auto& item : items) {
        VESK_TRY(auto attachment, attachment_of(item));
        chat.attachments.push_back(std::move(attachment));
    }
    VESK_TRY_STATUS(save(chat));
    return chat;
}

Result<wire::ChatInfo> ChatManager::remove_attachments(const Uuid& id, const std::vector<Uuid>& ids) {
    std::lock_guard lock(mutex_);
    VESK_TRY(auto chat, find(id));
    std::erase_if(chat.attachments, [&](const auto& a) { return std::find(ids.begin(), ids.end(), a.id) != ids.end(); });
    VESK_TRY_STATUS(save(chat));
    return chat;
}

Result<std::vector<wire::ChatContextEntry>> ChatManager::context(const Uuid& id) const {
    VESK_TRY(auto chat, find(id));
    std::vector<wire::ChatContextEntry> out;
    for (const auto& a : chat.attachments) {
        wire::ChatContextEntry entry{.status = {.attachment = a, .availability = wire::ChatAttachmentAvailability::Local}};
        bool here = !a.node_id || a.node_id == options_.node_id;
        std::error_code ec;
        if (!here) {
            entry.status.availability = wire::ChatAttachmentAvailability::Unavailable;
            entry.status.message = "the node is not part of this daemon's cluster";
        } else if (a.kind == wire::ChatAttachmentKind::Dir) {
            fs::recursive_directory_iterator it(a.path, fs::directory_options::skip_permission_denied, ec), end;
            if (ec) entry.status.message = ec.message();
            for (; !ec && it != end; it.increment(ec)) {
                if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
                if (entry.files.size() == max_context_files) {
                    entry.truncated = true;
                    break;
                }
                entry.files.push_back({.path = it->path().string(), .size = it->file_size(ec)});
            }
            std::sort(entry.files.begin(), entry.files.end(), [](const auto& x, const auto& y) { return x.path < y.path; });
        } else if (!fs::is_regular_file(a.path, ec)) {
            entry.status.message = "the file is missing";
        }
        entry.status.file_count = static_cast<std::uint32_t>(a.kind == wire::ChatAttachmentKind::Dir ? entry.files.size() : 1);
        out.push_back(std::move(entry));
    }
    return out;
}

Result<std::vector<wire::ChatAttachmentStatus>> ChatManager::statuses(const Uuid& id) const {
    VESK_TRY(auto entries, context(id));
    std::vector<wire::ChatAttachmentStatus> out;
    for (auto& e : entries) out.push_back(std::move(e.status));
    return out;
}

Result<std::vector<wire::ChatDesignScreen>> ChatManager::design_screens(const Uuid& id) const {
    VESK_TRY(auto chat, find(id));
    std::vector<wire::ChatDesignScreen> out;
    if (chat.workspace_kind != wire::ChatWorkspaceKind::Design) return out;
    std::error_code ec;
    auto root = fs::weakly_canonical(fs::path(chat.workspace_dir) / design_folder, ec);
    if (ec || !fs::is_directory(root, ec)) return out;
    std::vector<fs::path> files;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        const auto& p = it->path();
        auto ext = p.extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext != ".html" && ext != ".htm") continue;
        // A link out of the design folder is not one of its screens.
        std::error_code e;
        auto real = fs::weakly_canonical(p, e);
        if (e || !is_within(root, real) || !fs::is_regular_file(real, e)) continue;
        if (fs::file_size(real, e) > max_design_screen_bytes) continue;
        files.push_back(p);
    }
    std::sort(files.begin(), files.end());
    if (files.size() > max_design_screens) files.resize(max_design_screens);
    for (const auto& p : files) {
        std::ifstream in(p, std::ios::binary);
        if (!in) continue;
        out.push_back({.name = p.filename().string(), .html = std::string(std::istreambuf_iterator<char>(in), {})});
    }
    return out;
}

Result<m::ChatContextFile> ChatManager::read_context_file(const Uuid& id, const std::string& path,
                                                          const std::optional<Uuid>& node_id) const {
    VESK_TRY(auto chat, find(id));
    if (node_id && node_id != options_.node_id) return fail("the node is not part of this daemon's cluster");
    // Only what the user attached is readable, also through links.
    // The attachments were resolved when they were attached; a path is read
    // as it stands, and a link found on its way now (an attached file swapped
    // for one) refuses it.
    VESK_TRY_STATUS(check_path_text(path));
    if (!fs::path(path).is_absolute()) return fail("the path is not attached to this chat");
    auto asked = fs::path(path).lexically_normal();
    bool attached = std::any_of(chat.attachments.begin(), chat.attachments.end(), [&](const auto& a) {
        auto root = fs::path(a.path).lexically_normal();
        return a.kind == wire::ChatAttachmentKind::Dir ? is_within(root, asked) : root == asked;
    });
    if (!attached) return fail("the path is not attached to this chat");
    auto fd = open_without_links(asked);
    if (!fd) return fail(fmt::format("cannot read {}: {}", path, fd.error().message()));
    struct stat st{};
    if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(fmt::format("{} is not a file", path));
    if (static_cast<std::uint64_t>(st.st_size) > max_context_file_bytes) {
        return fail(fmt::format("{} is larger than {} bytes", path, max_context_file_bytes));
    }
    std::string content(static_cast<std::size_t>(st.st_size), '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        auto n = ::pread(fd->get(), content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    content.resize(done);
    return m::ChatContextFile{.chat_id = id, .path = path, .content = std::move(content), .stale = false};
}

}  // namespace vesk::daemon
