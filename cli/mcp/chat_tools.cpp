#include "cli/mcp/chat_tools.hpp"

#include <fmt/format.h>

#include "cli/mcp/server.hpp"
#include "cli/mcp/team_tools.hpp"
#include "cli/mcp/text.hpp"
#include "util/env.hpp"
#include "wire/requests/chats.hpp"
#include "wire/text.hpp"

namespace vesk::mcp {

namespace req = wire::req;
namespace msg = wire::msg;

namespace {

// "2025-03-07 09:05 UTC".
std::string minute_utc(const wire::Timestamp& t) {
    std::string seconds = wire::format_timestamp_utc(t);  // "2025-03-07 09:05:41 UTC"
    return seconds.substr(0, 16) + " UTC";
}

const char* availability_label(wire::ChatAttachmentAvailability a) {
    using A = wire::ChatAttachmentAvailability;
    switch (a) {
        case A::Local: return "on this machine - read it with your own file tools";
        case A::Fresh: return "node online";
        case A::Cached: return "node OFFLINE - cached snapshot only";
        case A::Unavailable: return "UNAVAILABLE - node unreachable, nothing cached";
    }
    return "";
}

Result<std::string> set_chat_title(DaemonChannel& daemon, const Uuid& chat_id, const json::Value& arguments) {
    VESK_TRY(std::string title, validate_chat_title(arguments));
    auto ours = [&](const wire::ServerMessage& m) {
        const auto* updated = m.get<msg::ChatUpdated>();
        return updated && updated->chat.id == chat_id;
    };
    VESK_TRY(auto updated, exchange<msg::ChatUpdated>(daemon, req::RenameChat{chat_id, std::move(title)}, ours));
    return "Chat title set to '" + updated.chat.title + "'.";
}

Result<std::string> list_context(DaemonChannel& daemon, const Uuid& chat_id) {
    VESK_TRY(auto listing, exchange<msg::ChatContextListing>(daemon, req::ListChatContext{chat_id}));
    return render_context_listing(listing.entries);
}

Result<std::string> read_context_file(DaemonChannel& daemon, const Uuid& chat_id, const json::Value& arguments) {
    auto path = arg_string(arguments, "path");
    if (!path) return fail("path is required");
    std::optional<Uuid> node_id;
    if (auto text = arg_string(arguments, "node_id")) {
        if (auto id = Uuid::parse(*text)) node_id = *id;
    }
    VESK_TRY(auto file,
             exchange<msg::ChatContextFile>(daemon, req::ReadChatContextFile{chat_id, std::move(*path), node_id}));
    return render_context_file(file);
}

}  // namespace

Result<Uuid> chat_id_from_env() {
    auto text = env_text(env_var_prefixed("CHAT_ID"));
    auto id = text ? std::optional<Result<Uuid>>(Uuid::parse(*text)) : std::nullopt;
    if (!id || !*id) return fail("TORMIL_CHAT_ID/VESK_CHAT_ID is not set - this tool only works inside a Vesk chat session");
    return **id;
}

Result<std::string> validate_chat_title(const json::Value& arguments) {
    auto given = arg_string(arguments, "title");
    if (!given) return fail("title is required");
    std::string_view title = trim_unicode_space(*given);
    if (title.empty()) return fail("title cannot be empty");
    if (count_scalars(title) > max_chat_title_chars) return fail("title cannot exceed 64 characters");
    if (has_control_character(title)) return fail("title cannot contain control characters");
    return std::string(title);
}

std::string render_context_listing(const std::vector<wire::ChatContextEntry>& entries) {
    if (entries.empty()) return "No files or folders are attached to this chat.";
    std::string out;
    for (const auto& entry : entries) {
        const auto& status = entry.status;
        const auto& a = status.attachment;
        const char* kind = a.kind == wire::ChatAttachmentKind::Dir ? "dir" : "file";
        out += fmt::format("[{}] {} (node: {}) - {}\n", kind, a.path, a.node_label, availability_label(status.availability));
        if (status.cached_at) out += "  snapshot taken " + minute_utc(*status.cached_at) + "\n";
        if (status.message) out += "  note: " + *status.message + "\n";
        for (const auto& f : entry.files) out += "  " + f.path + " (" + std::to_string(f.size) + " bytes)\n";
        if (entry.truncated) out += "  ... tree truncated at the walk limit\n";
    }
    return out;
}

std::string render_context_file(const msg::ChatContextFile& file) {
    if (!file.stale) return file.content;
    std::string when = file.cached_at ? minute_utc(*file.cached_at) : "an unknown time";
    return "STALE - the node owning " + file.path + " is offline; this is a cached copy from " + when + ".\n\n" +
           file.content;
}

Result<std::string> handle_chat_tool_call(const std::string& name, const json::Value& arguments,
                                          const DaemonConnector& connect) {
    VESK_TRY(Uuid chat_id, chat_id_from_env());
    VESK_TRY(auto daemon, connect());
    if (name == "vesk_set_chat_title") return set_chat_title(*daemon, chat_id, arguments);
    if (name == "vesk_list_context") return list_context(*daemon, chat_id);
    if (name == "vesk_read_context_file") return read_context_file(*daemon, chat_id, arguments);
    return fail("unknown tool: " + name);
}

}  // namespace vesk::mcp
