// The notes commands: the vault (list, read, write, the file actions,
// search), its settings, its S3 sync and the S3 test. Each queues one
// request on the active connection and answers null at once; the daemon's
// answer comes back as a `vesk:note-*` / `vesk:notes-*` event.
//
// `nodeId` is opaque text here: copied unchanged into `node_id` (absent or
// null gives null). Nothing of these commands is logged: the settings carry
// the S3 keys, which live here only until their request is queued.
#include "app/core/commands.hpp"
#include "wire/requests/notes.hpp"
#include "wire/text.hpp"

namespace vesk::app {
namespace {

namespace req = wire::req;

using Node = std::optional<std::string>;

ArgResult<Node> node_arg(const Args& args) { return args.optional<std::string>("nodeId"); }

Task<CommandAnswer> list_notes(AppState& state, const Args& args) {
    VESK_ARG(auto node, node_arg(args));
    wire::ClientMessage request = req::ListNotes{.node_id = std::move(node)};
    co_return co_await queue_request(state, std::move(request));
}

// read_note and read_note_binary: a path and the node.
template <class Request>
Task<CommandAnswer> read_note(AppState& state, const Args& args) {
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_ARG(auto node, node_arg(args));
    wire::ClientMessage request = Request{.path = std::move(path), .node_id = std::move(node)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> write_note(AppState& state, const Args& args) {
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_ARG(auto content, args.required<std::string>("content"));
    VESK_ARG(auto base, args.optional<std::string>("baseSha256"));
    VESK_ARG(auto node, node_arg(args));
    wire::ClientMessage request = req::WriteNote{.path = std::move(path),
                                                           .content = std::move(content),
                                                           .base_sha256 = std::move(base),
                                                           .node_id = std::move(node)};
    co_return co_await queue_request(state, std::move(request));
}

// create_note, delete_note and create_folder: a path, a request id and the node.
template <class Request>
Task<CommandAnswer> path_action(AppState& state, const Args& args) {
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_ARG(auto request_id, args.required<std::string>("requestId"));
    VESK_ARG(auto node, node_arg(args));
    wire::ClientMessage request = Request{.path = std::move(path), .request_id = std::move(request_id), .node_id = std::move(node)};
    co_return co_await queue_request(state, std::move(request));
}

// rename_note and copy_note: from, to, a request id and the node.
template <class Request>
Task<CommandAnswer> pair_action(AppState& state, const Args& args) {
    VESK_ARG(auto from, args.required<std::string>("from"));
    VESK_ARG(auto to, args.required<std::string>("to"));
    VESK_ARG(auto request_id, args.required<std::string>("requestId"));
    VESK_ARG(auto node, node_arg(args));
    wire::ClientMessage request = Request{.from = std::move(from),
                                                    .to = std::move(to),
                                                    .request_id = std::move(request_id),
                                                    .node_id = std::move(node)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> upload_note(AppState& state, const Args& args) {
    VESK_ARG(auto path, args.required<std::string>("path"));
    VESK_ARG(auto data, args.required<std::string>("dataBase64"));
    VESK_ARG(auto request_id, args.required<std::string>("requestId"));
    VESK_ARG(auto node, node_arg(args));
    // Decoded before the connection is looked at: a bad payload is the caller's fault.
    auto bytes = wire::base64_decode(data);
    if (!bytes) co_return answer_error("invalid base64 payload: " + bytes.error());
    wire::ClientMessage request = req::UploadNote{.path = std::move(path),
                                                            .data = std::move(*bytes),
                                                            .request_id = std::move(request_id),
                                                            .node_id = std::move(node)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> search_notes(AppState& state, const Args& args) {
    VESK_ARG(auto query, args.required<std::string>("query"));
    VESK_ARG(auto request_id, args.required<std::string>("requestId"));
    VESK_ARG(auto node, node_arg(args));
    wire::ClientMessage request = req::SearchNotes{.query = std::move(query), .request_id = std::move(request_id), .node_id = std::move(node)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> get_notes_settings(AppState& state, const Args& args) {
    VESK_ARG(auto node, node_arg(args));
    wire::ClientMessage request = req::GetNotesSettings{.node_id = std::move(node)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> set_notes_settings(AppState& state, const Args& args) {
    VESK_ARG(auto enabled, args.required<bool>("enabled"));
    VESK_ARG(auto local_dir, args.required<std::string>("localDir"));
    VESK_ARG(auto user, args.required<std::string>("user"));
    VESK_ARG(auto bucket, args.required<std::string>("bucket"));
    VESK_ARG(auto endpoint, args.required<std::string>("endpoint"));
    VESK_ARG(auto region, args.required<std::string>("region"));
    VESK_ARG(auto access_key, args.optional<std::string>("accessKey"));
    VESK_ARG(auto secret_key, args.optional<std::string>("secretKey"));
    VESK_ARG(auto interval, args.required<std::uint64_t>("syncIntervalSecs"));
    VESK_ARG(auto node, node_arg(args));
    wire::ClientMessage request = req::SetNotesSettings{.enabled = enabled,
                                                                  .local_dir = std::move(local_dir),
                                                                  .user = std::move(user),
                                                                  .bucket = std::move(bucket),
                                                                  .endpoint = std::move(endpoint),
                                                                  .region = std::move(region),
                                                                  .access_key = std::move(access_key),
                                                                  .secret_key = std::move(secret_key),
                                                                  .sync_interval_secs = interval,
                                                                  .node_id = std::move(node)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> sync_notes(AppState& state, const Args& args) {
    VESK_ARG(auto direction_text, args.required<std::string>("direction"));
    VESK_ARG(auto node, node_arg(args));
    auto direction = wire::parse_wire_name<wire::NotesSyncDirection>(direction_text);
    if (!direction) co_return answer_error("invalid sync direction: " + direction_text);
    wire::ClientMessage request = req::SyncNotes{.direction = *direction, .node_id = std::move(node)};
    co_return co_await queue_request(state, std::move(request));
}

Task<CommandAnswer> test_notes_s3(AppState& state, const Args& args) {
    VESK_ARG(auto node, node_arg(args));
    wire::ClientMessage request = req::TestNotesS3{.node_id = std::move(node)};
    co_return co_await queue_request(state, std::move(request));
}

constexpr CommandRow rows[] = {
    {"list_notes", list_notes},
    {"read_note", read_note<req::ReadNote>},
    {"read_note_binary", read_note<req::ReadNoteBinary>},
    {"write_note", write_note},
    {"create_note", path_action<req::CreateNote>},
    {"upload_note", upload_note},
    {"delete_note", path_action<req::DeleteNote>},
    {"rename_note", pair_action<req::RenameNote>},
    {"copy_note", pair_action<req::CopyNote>},
    {"create_folder", path_action<req::CreateFolder>},
    {"search_notes", search_notes},
    {"get_notes_settings", get_notes_settings},
    {"set_notes_settings", set_notes_settings},
    {"sync_notes", sync_notes},
    {"test_notes_s3", test_notes_s3},
};

}  // namespace

std::span<const CommandRow> note_commands() { return rows; }

}  // namespace vesk::app
