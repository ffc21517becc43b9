// The notes requests: the vault (daemon/notes/notes_service.hpp), its
// settings and its S3 sync. Every answer repeats the request's node id;
// every change is told to the other connections as notes_changed.

#include <fmt/format.h>

#include "daemon/server/exchange.hpp"
#include "daemon/projects/file_ops.hpp"
#include "daemon/notes/notes_service.hpp"
#include "wire/messages/b_notes.hpp"
#include "wire/messages/core.hpp"
#include "wire/requests/notes.hpp"

namespace vesk::daemon {
namespace {

namespace m = wire::msg;
namespace rq = wire::req;
using Node = std::optional<std::string>;

// Notes of another node would need the cluster; this node answers for itself only.
Status this_node(Exchange& x, const Node& node) {
    if (!node || node->empty() || *node == x.context().node_id) return {};
    return fail(fmt::format("the notes of node {} cannot be reached from this node", *node));
}

Result<notes::NotesService*> service(Exchange& x, const Node& node) {
    VESK_TRY_STATUS(this_node(x, node));
    if (!x.context().notes) return fail("notes are not available on this node");
    return x.context().notes;
}

void changed(Exchange& x) { x.tell_others(m::NotesChanged{}); }

void path_error(Exchange& x, const Node& node, const std::string& path, const Error& e) {
    x.reply(m::NoteError{.node_id = node, .path = path, .request_id = std::nullopt, .message = e.message()});
}

void list(Exchange& x, const rq::ListNotes& r) {
    auto failed = [&](const Error& e) {
        x.reply(m::NoteError{.node_id = r.node_id, .path = std::nullopt, .request_id = std::nullopt, .message = e.message()});
    };
    auto notes = service(x, r.node_id);
    if (!notes) return failed(notes.error());
    auto dir = (*notes)->vault_dir();
    if (!dir) return failed(dir.error());
    auto entries = (*notes)->list();
    if (!entries) return failed(entries.error());
    x.reply(m::NoteList{.node_id = r.node_id,
                        .vault_dir = dir->string(),
                        .entries = std::move(*entries),
                        .last_sync_unix = (*notes)->last_sync_unix()});
}

void read_text(Exchange& x, const rq::ReadNote& r) {
    auto notes = service(x, r.node_id);
    if (!notes) return path_error(x, r.node_id, r.path, notes.error());
    auto note = (*notes)->read_text(r.path);
    if (!note) return path_error(x, r.node_id, r.path, note.error());
    x.reply(m::NoteContent{r.node_id, r.path, std::move(note->content), std::move(note->sha256)});
}

void read_binary(Exchange& x, const rq::ReadNoteBinary& r) {
    auto notes = service(x, r.node_id);
    if (!notes) return path_error(x, r.node_id, r.path, notes.error());
    auto file = (*notes)->read_binary(r.path);
    if (!file) return path_error(x, r.node_id, r.path, file.error());
    x.reply(m::NoteBinary{r.node_id, r.path, files::as_bytes(file->data), std::move(file->mime), std::move(file->sha256)});
}

void write(Exchange& x, const rq::WriteNote& r) {
    auto notes = service(x, r.node_id);
    if (!notes) return path_error(x, r.node_id, r.path, notes.error());
    auto outcome = (*notes)->write(r.path, r.content, r.base_sha256);
    if (!outcome) return path_error(x, r.node_id, r.path, outcome.error());
    if (!outcome->written) return x.reply(m::NoteWriteConflict{r.node_id, r.path, std::move(outcome->sha256)});
    x.reply(m::NoteSaved{r.node_id, r.path, std::move(outcome->sha256)});
    changed(x);
}

// The vault actions answer note_action_result with the path they concern,
// or note_error naming the request.
template <class Action>
void act(Exchange& x, const Node& node, const std::string& request_id, const std::string& path, Action&& action) {
    auto notes = service(x, node);
    Status ok = notes ? action(**notes) : Status(fail(notes.error()));
    if (!ok) {
        return x.reply(m::NoteError{
            .node_id = node, .path = std::nullopt, .request_id = request_id, .message = ok.error().message()});
    }
    x.reply(m::NoteActionResult{node, request_id, path});
    changed(x);
}

void create_note(Exchange& x, const rq::CreateNote& r) {
    act(x, r.node_id, r.request_id, r.path, [&](notes::NotesService& n) { return n.create_note(r.path); });
}

void upload(Exchange& x, const rq::UploadNote& r) {
    act(x, r.node_id, r.request_id, r.path,
        [&](notes::NotesService& n) { return n.upload(r.path, std::string(files::as_text(r.data))); });
}

void remove(Exchange& x, const rq::DeleteNote& r) {
    act(x, r.node_id, r.request_id, r.path, [&](notes::NotesService& n) { return n.remove(r.path); });
}

void rename(Exchange& x, const rq::RenameNote& r) {
    act(x, r.node_id, r.request_id, r.to, [&](notes::NotesService& n) { return n.rename(r.from, r.to); });
}

void copy(Exchange& x, const rq::CopyNote& r) {
    act(x, r.node_id, r.request_id, r.to, [&](notes::NotesService& n) { return n.copy(r.from, r.to); });
}

void create_folder(Exchange& x, const rq::CreateFolder& r) {
    act(x, r.node_id, r.request_id, r.path, [&](notes::NotesService& n) { return n.create_folder(r.path); });
}

void search(Exchange& x, const rq::SearchNotes& r) {
    auto failed = [&](const Error& e) {
        x.reply(m::NoteError{.node_id = r.node_id, .path = std::nullopt, .request_id = r.request_id, .message = e.message()});
    };
    auto notes = service(x, r.node_id);
    if (!notes) return failed(notes.error());
    auto hits = (*notes)->search(r.query);
    if (!hits) return failed(hits.error());
    x.reply(m::NoteSearchResults{r.node_id, r.request_id, std::move(*hits)});
}

void get_settings(Exchange& x, const rq::GetNotesSettings& r) {
    auto notes = service(x, r.node_id);
    auto settings = notes ? (*notes)->settings() : Result<wire::NotesSettings>(fail(notes.error()));
    if (!settings) return x.reply(m::NotesSettingsError{r.node_id, settings.error().message()});
    x.reply(m::NotesSettings{r.node_id, std::move(*settings)});
}

void set_settings(Exchange& x, const rq::SetNotesSettings& r) {
    auto notes = service(x, r.node_id);
    auto settings = notes ? (*notes)->change_settings({.enabled = r.enabled,
                                                       .local_dir = r.local_dir,
                                                       .user = r.user,
                                                       .bucket = r.bucket,
                                                       .endpoint = r.endpoint,
                                                       .region = r.region,
                                                       .access_key = r.access_key,
                                                       .secret_key = r.secret_key,
                                                       .sync_interval_secs = r.sync_interval_secs})
                          : Result<wire::NotesSettings>(fail(notes.error()));
    if (!settings) return x.reply(m::NotesSettingsError{r.node_id, settings.error().message()});
    x.reply(m::NotesSettings{r.node_id, std::move(*settings)});
    // Another folder may now be the vault.
    changed(x);
}

std::string conflict_text(const notes::SyncOutcome& outcome) {
    std::string out = outcome.conflicts.size() == 1
                          ? "1 note was changed on both sides; both versions are kept: "
                          : fmt::format("{} notes were changed on both sides; both versions are kept: ",
                                        outcome.conflicts.size());
    for (std::size_t i = 0; i < outcome.conflicts.size(); ++i) {
        if (i) out += "; ";
        out += fmt::format("{} (the storage's version is {})", outcome.conflicts[i].first, outcome.conflicts[i].second);
    }
    return out;
}

std::string unread_text(const notes::SyncOutcome& outcome) {
    std::string out = outcome.unread.size() == 1
                          ? "1 note could not be read and was left as it is: "
                          : fmt::format("{} notes could not be read and were left as they are: ", outcome.unread.size());
    for (std::size_t i = 0; i < outcome.unread.size(); ++i) {
        if (i) out += "; ";
        out += fmt::format("{} ({})", outcome.unread[i].first, outcome.unread[i].second);
    }
    return out;
}

// The first few, with how many more: a hostile listing may hold thousands.
std::string skipped_text(const notes::SyncOutcome& outcome) {
    constexpr std::size_t shown = 10;
    const auto& keys = outcome.skipped;
    std::string out = keys.size() == 1 ? "1 key of the storage was skipped: "
                                       : fmt::format("{} keys of the storage were skipped: ", keys.size());
    for (std::size_t i = 0; i < keys.size() && i < shown; ++i) out += (i ? "; " : "") + keys[i];
    if (keys.size() > shown) out += fmt::format("; and {} more", keys.size() - shown);
    return out;
}

m::NotesSyncResult result_of(const rq::SyncNotes& r, const notes::SyncOutcome& outcome) {
    // Conflicts and the notes left unread are said in the result's text, after any error.
    auto error = outcome.error;
    auto add = [&](std::string text) { error = error ? *error + "; " + text : std::move(text); };
    if (!outcome.conflicts.empty()) add(conflict_text(outcome));
    if (!outcome.unread.empty()) add(unread_text(outcome));
    if (!outcome.skipped.empty()) add(skipped_text(outcome));
    return m::NotesSyncResult{.node_id = r.node_id,
                              .direction = r.direction,
                              .pulled = outcome.pulled,
                              .pushed = outcome.pushed,
                              .last_sync_unix = outcome.last_sync_unix,
                              .error = std::move(error)};
}

// The sync runs on the service's thread, so this connection's other
// requests and everyone's are answered meanwhile; what it pulled in, every
// connection hears of as from the periodic sync.
void sync(Exchange& x, const rq::SyncNotes& r) {
    auto refused = [&](const Error& e) {
        x.reply(m::NotesSyncResult{.node_id = r.node_id, .direction = r.direction, .error = e.message()});
    };
    auto notes = service(x, r.node_id);
    if (!notes) return refused(notes.error());
    auto reply = x.sender();
    auto started = (*notes)->start_sync(r.direction, [reply, r](const notes::SyncOutcome& outcome) {
        reply(wire::write_server_message(result_of(r, outcome)));
    });
    if (!started) refused(started.error());
}

void test_storage(Exchange& x, const rq::TestNotesS3& r) {
    auto notes = service(x, r.node_id);
    Status ok = notes ? (*notes)->test_storage() : Status(fail(notes.error()));
    if (!ok) return x.reply(m::NotesS3TestResult{r.node_id, false, ok.error().message()});
    x.reply(m::NotesS3TestResult{r.node_id, true, "Connected: the S3 bucket answers to these credentials"});
}

}  // namespace

std::vector<Route> note_routes() {
    return {
        on_worker<rq::ListNotes, list>(),
        on_worker<rq::ReadNote, read_text>(),
        on_worker<rq::ReadNoteBinary, read_binary>(),
        on_worker<rq::WriteNote, write>(),
        on_worker<rq::CreateNote, create_note>(),
        on_worker<rq::UploadNote, upload>(),
        on_worker<rq::DeleteNote, remove>(),
        on_worker<rq::RenameNote, rename>(),
        on_worker<rq::CopyNote, copy>(),
        on_worker<rq::CreateFolder, create_folder>(),
        on_worker<rq::SearchNotes, search>(),
        on_worker<rq::GetNotesSettings, get_settings>(),
        on_worker<rq::SetNotesSettings, set_settings>(),
        on_worker<rq::SyncNotes, sync>(),
        on_worker<rq::TestNotesS3, test_storage>(),
    };
}

}  // namespace vesk::daemon
