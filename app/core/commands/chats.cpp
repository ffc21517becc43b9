// The chat commands: list, create, open, rename, configure and delete chats,
// send a message with its pasted files, answer permission requests, stop a
// reply, attachments and their statuses, design screens, and the MCP
// servers a folder offers. Each checks its arguments, queues one request
// and answers null; the daemon's answers come back as events.
#include <map>

#include "app/core/chat_inputs.hpp"
#include "app/core/commands.hpp"
#include "app/core/commands/ids.hpp"
#include "util/uuid.hpp"
#include "wire/requests/chats.hpp"

namespace vesk::app {
namespace {

namespace req = wire::req;
using Answers = std::map<std::string, std::map<std::string, std::string>>;

Task<CommandAnswer> chat_list(AppState& state, const Args&) {
    wire::ClientMessage request = req::ListChats{};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> chat_create(AppState& state, const Args& args) {
    VESK_ARG(auto title, args.required<std::string>("title"));
    VESK_ARG(auto project_text, args.optional<std::string>("projectId"));
    VESK_ARG(auto provider, args.required<wire::AgentProvider>("provider"));
    VESK_ARG(auto settings, args.required<wire::ChatSettings>("settings"));
    VESK_ARG(auto workspace_kind, args.required<wire::ChatWorkspaceKind>("workspaceKind"));
    VESK_ARG(auto workspace_dir, args.optional<std::string>("workspaceDir"));
    VESK_ARG(auto attachments, args.optional<std::vector<wire::ChatAttachmentInput>>("attachments"));
    std::optional<Uuid> project_id;
    if (project_text) {
        VESK_CHECK(project_id, parse_id(*project_text, "invalid project id: "));
    }
    // A named message: g++ 12 mishandles temporaries inside co_await.
    wire::ClientMessage request = req::CreateChat{std::move(title),
                                                  project_id,
                                                  provider,
                                                  std::move(settings.model),
                                                  std::move(settings.permission_mode),
                                                  std::move(settings.mcp_servers),
                                                  workspace_kind,
                                                  std::move(workspace_dir),
                                                  std::move(attachments).value_or(std::vector<wire::ChatAttachmentInput>{})};
    co_return co_await queue_request(state, std::move(request));
}

// open_chat, delete_chat, stop_chat, get_chat_design_screens: one chat id.
template <class Request>
Task<CommandAnswer> one_chat(AppState& state, const Args& args) {
    VESK_ARG(auto chat_text, args.required<std::string>("chatId"));
    VESK_CHECK(auto chat_id, parse_id(chat_text, "invalid chat id: "));
    wire::ClientMessage request = Request{chat_id};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> chat_rename(AppState& state, const Args& args) {
    VESK_ARG(auto chat_text, args.required<std::string>("chatId"));
    VESK_ARG(auto title, args.required<std::string>("title"));
    VESK_CHECK(auto chat_id, parse_id(chat_text, "invalid chat id: "));
    wire::ClientMessage request = req::RenameChat{chat_id, std::move(title)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> chat_update_settings(AppState& state, const Args& args) {
    VESK_ARG(auto chat_text, args.required<std::string>("chatId"));
    VESK_ARG(auto settings, args.required<wire::ChatSettings>("settings"));
    VESK_CHECK(auto chat_id, parse_id(chat_text, "invalid chat id: "));
    wire::ClientMessage request = req::UpdateChatSettings{chat_id, std::move(settings)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> mcp_servers_list(AppState& state, const Args& args) {
    VESK_ARG(auto working_dir, args.optional<std::string>("workingDir"));
    wire::ClientMessage request = req::ListMcpServers{std::move(working_dir)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> chat_send(AppState& state, const Args& args) {
    VESK_ARG(auto chat_text, args.required<std::string>("chatId"));
    VESK_ARG(auto text, args.required<std::string>("text"));
    VESK_ARG(auto linked_notes, args.required<std::vector<std::string>>("linkedNotes"));
    VESK_ARG(auto pasted, args.required<std::vector<PastedFileArg>>("files"));
    // The files are checked before the chat id.
    VESK_CHECK(auto files, validate_chat_pasted_files(pasted));
    pasted.clear();
    VESK_CHECK(auto chat_id, parse_id(chat_text, "invalid chat id: "));
    wire::ClientMessage request = req::SendChatMessage{chat_id, std::move(text), std::move(linked_notes), std::move(files)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> chat_approve_permissions(AppState& state, const Args& args) {
    VESK_ARG(auto chat_text, args.required<std::string>("chatId"));
    VESK_ARG(auto request_ids, args.required<std::vector<std::string>>("requestIds"));
    VESK_ARG(auto answers, args.optional<Answers>("answers"));
    VESK_CHECK(auto chat_id, parse_id(chat_text, "invalid chat id: "));
    wire::ClientMessage request =
        req::ApproveChatPermissions{chat_id, std::move(request_ids), std::move(answers).value_or(Answers{})};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> chat_add_attachments(AppState& state, const Args& args) {
    VESK_ARG(auto chat_text, args.required<std::string>("chatId"));
    VESK_ARG(auto items, args.required<std::vector<wire::ChatAttachmentInput>>("items"));
    VESK_CHECK(auto chat_id, parse_id(chat_text, "invalid chat id: "));
    wire::ClientMessage request = req::AddChatAttachments{chat_id, std::move(items)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> chat_remove_attachments(AppState& state, const Args& args) {
    VESK_ARG(auto chat_text, args.required<std::string>("chatId"));
    VESK_ARG(auto id_texts, args.required<std::vector<std::string>>("attachmentIds"));
    // The attachment ids are checked before the chat id.
    VESK_CHECK(auto ids, parse_attachment_ids(id_texts));
    VESK_CHECK(auto chat_id, parse_id(chat_text, "invalid chat id: "));
    wire::ClientMessage request = req::RemoveChatAttachments{chat_id, std::move(ids)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> chat_attachment_statuses(AppState& state, const Args& args) {
    VESK_ARG(auto chat_text, args.required<std::string>("chatId"));
    VESK_ARG(bool refresh, args.required<bool>("refresh"));
    VESK_CHECK(auto chat_id, parse_id(chat_text, "invalid chat id: "));
    wire::ClientMessage request = req::GetChatAttachmentStatuses{chat_id, refresh};
    co_return co_await queue_request(state, std::move(request));
}

constexpr CommandRow rows[] = {
    {"chat_list", chat_list},
    {"chat_create", chat_create},
    {"chat_open", one_chat<req::OpenChat>},
    {"chat_rename", chat_rename},
    {"chat_update_settings", chat_update_settings},
    {"mcp_servers_list", mcp_servers_list},
    {"chat_delete", one_chat<req::DeleteChat>},
    {"chat_send", chat_send},
    {"chat_approve_permissions", chat_approve_permissions},
    {"chat_stop", one_chat<req::StopChat>},
    {"chat_add_attachments", chat_add_attachments},
    {"chat_remove_attachments", chat_remove_attachments},
    {"chat_attachment_statuses", chat_attachment_statuses},
    {"chat_design_screens", one_chat<req::GetChatDesignScreens>},
};

}  // namespace

std::span<const CommandRow> chat_commands() { return rows; }

}  // namespace vesk::app
