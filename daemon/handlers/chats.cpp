// The chat requests: each turned into a ChatManager call. The requester
// gets the answer; every other connection hears of created, changed and
// deleted chats.

#include <cstdlib>

#include "daemon/agents/mcp_config.hpp"
#include "daemon/chats/chats.hpp"
#include "daemon/server/exchange.hpp"
#include "wire/messages/a_chats.hpp"
#include "wire/messages/b_chats.hpp"
#include "wire/requests/chats.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;

ChatManager* chats_of(Exchange& x) {
    auto* chats = x.context().chats;
    if (!chats) x.fail("chats are not available on this daemon");
    return chats;
}

// A changed chat: to the requester and to everyone else.
void updated(Exchange& x, const Result<wire::ChatInfo>& chat) {
    if (!chat) return x.fail(chat.error().message());
    m::ChatUpdated message{*chat};
    x.reply(message);
    x.tell_others(message);
}

void list(Exchange& x, const rq::ListChats&) {
    if (auto* c = chats_of(x)) x.reply(m::ChatList{c->list()});
}

void create(Exchange& x, const rq::CreateChat& r) {
    auto* c = chats_of(x);
    if (!c) return;
    auto chat = c->create(r);
    if (!chat) return x.fail(chat.error().message());
    m::ChatCreated message{*chat};
    x.reply(message);
    x.tell_others(message);
}

void open(Exchange& x, const rq::OpenChat& r) {
    auto* c = chats_of(x);
    if (!c) return;
    auto history = c->open(r.chat_id);
    if (!history) return x.fail(history.error().message());
    for (const auto& piece : *history) x.reply(piece);
}

void rename(Exchange& x, const rq::RenameChat& r) {
    if (auto* c = chats_of(x)) updated(x, c->rename(r.chat_id, r.title));
}

void settings(Exchange& x, const rq::UpdateChatSettings& r) {
    if (auto* c = chats_of(x)) updated(x, c->update_settings(r.chat_id, r.settings));
}

void remove(Exchange& x, const rq::DeleteChat& r) {
    auto* c = chats_of(x);
    if (!c) return;
    if (auto done = c->remove(r.chat_id); !done) return x.fail(done.error().message());
    x.reply(m::ChatDeleted{r.chat_id});
    x.tell_others(m::ChatDeleted{r.chat_id});
}

void send(Exchange& x, const rq::SendChatMessage& r) {
    if (auto* c = chats_of(x)) updated(x, c->send(r));
}

void approve(Exchange& x, const rq::ApproveChatPermissions& r) {
    auto* c = chats_of(x);
    if (!c) return;
    // Everyone, the requester too, sees the answer arrive in the transcript.
    if (auto done = c->approve(r.chat_id, r.request_ids, r.answers); !done) x.fail(done.error().message());
}

void stop(Exchange& x, const rq::StopChat& r) {
    if (auto* c = chats_of(x)) updated(x, c->stop(r.chat_id));
}

// The page waits for the statuses of what it attached.
void add_attachments(Exchange& x, const rq::AddChatAttachments& r) {
    auto* c = chats_of(x);
    if (!c) return;
    auto chat = c->add_attachments(r.chat_id, r.items);
    updated(x, chat);
    if (!chat) return;
    auto s = c->statuses(r.chat_id);
    if (!s) return x.fail(s.error().message());
    x.reply(m::ChatAttachmentStatuses{r.chat_id, std::move(*s)});
}

void remove_attachments(Exchange& x, const rq::RemoveChatAttachments& r) {
    if (auto* c = chats_of(x)) updated(x, c->remove_attachments(r.chat_id, r.attachment_ids));
}

void statuses(Exchange& x, const rq::GetChatAttachmentStatuses& r) {
    auto* c = chats_of(x);
    if (!c) return;
    auto s = c->statuses(r.chat_id);
    if (!s) return x.fail(s.error().message());
    x.reply(m::ChatAttachmentStatuses{r.chat_id, std::move(*s)});
}

void design_screens(Exchange& x, const rq::GetChatDesignScreens& r) {
    auto* c = chats_of(x);
    if (!c) return;
    auto screens = c->design_screens(r.chat_id);
    if (!screens) return x.fail(screens.error().message());
    x.reply(m::ChatDesignScreens{r.chat_id, std::move(*screens)});
}

void context(Exchange& x, const rq::ListChatContext& r) {
    auto* c = chats_of(x);
    if (!c) return;
    auto entries = c->context(r.chat_id);
    if (!entries) return x.fail(entries.error().message());
    x.reply(m::ChatContextListing{r.chat_id, std::move(*entries)});
}

void context_file(Exchange& x, const rq::ReadChatContextFile& r) {
    auto* c = chats_of(x);
    if (!c) return;
    auto file = c->read_context_file(r.chat_id, r.path, r.node_id);
    if (!file) return x.fail(file.error().message());
    x.reply(*file);
}

// What the agents' configuration files define for the folder, read as the
// daemon's user.
void mcp_servers(Exchange& x, const rq::ListMcpServers& r) {
    const char* home = std::getenv("HOME");
    std::optional<std::filesystem::path> dir;
    if (r.working_dir && !r.working_dir->empty()) dir = *r.working_dir;
    x.reply(m::McpServerList{agents::configured_mcp_servers(home && *home ? home : "/", dir)});
}

}  // namespace

std::vector<Route> chat_routes() {
    return {
        on_worker<rq::ListChats, list>(),
        on_worker<rq::CreateChat, create>(),
        on_worker<rq::OpenChat, open>(),
        on_worker<rq::RenameChat, rename>(),
        on_worker<rq::UpdateChatSettings, settings>(),
        on_worker<rq::DeleteChat, remove>(),
        on_worker<rq::SendChatMessage, send>(),
        on_worker<rq::ApproveChatPermissions, approve>(),
        on_worker<rq::StopChat, stop>(),
        on_worker<rq::AddChatAttachments, add_attachments>(),
        on_worker<rq::RemoveChatAttachments, remove_attachments>(),
        on_worker<rq::GetChatAttachmentStatuses, statuses>(),
        on_worker<rq::GetChatDesignScreens, design_screens>(),
        on_worker<rq::ListChatContext, context>(),
        on_worker<rq::ReadChatContextFile, context_file>(),
        on_worker<rq::ListMcpServers, mcp_servers>(),
    };
}

}  // namespace vesk::daemon
