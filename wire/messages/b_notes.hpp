#pragma once
// ServerMessage kinds of group B about a node's notes vault: listing,
// contents, write outcomes, search, settings, S3 sync and the OpenRouter
// key settings. Tables in wire/messages/b_notes.cpp.
//
// `node_id` repeats the node the request named (free text); none stands for
// the node the client is connected to. `notes_changed` has no fields (core).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "wire/enums.hpp"
#include "wire/records/fs_entry.hpp"
#include "wire/records/note_search_hit.hpp"
#include "wire/records/notes_settings.hpp"
#include "wire/server_message.hpp"
#include "wire/types.hpp"

namespace vesk::wire::msg {

// `note_list`: the answer to `list_notes`.
struct NoteList {
    static constexpr ServerKind kind = ServerKind::NoteList;
    std::optional<std::string> node_id;
    std::string vault_dir;
    std::vector<FsEntry> entries;
    std::optional<std::int64_t> last_sync_unix;  // seconds; none before the first sync
    bool operator==(const NoteList&) const = default;
};

// `note_content`: the answer to `read_note`.
struct NoteContent {
    static constexpr ServerKind kind = ServerKind::NoteContent;
    std::optional<std::string> node_id;
    std::string path;
    std::string content;
    std::string sha256;  // sent back as `base_sha256` of the next write
    bool operator==(const NoteContent&) const = default;
};

// `note_binary`: the answer to `read_note_binary`.
struct NoteBinary {
    static constexpr ServerKind kind = ServerKind::NoteBinary;
    std::optional<std::string> node_id;
    std::string path;
    Bytes data;
    std::string mime;
    std::string sha256;
    bool operator==(const NoteBinary&) const = default;
};

// `note_saved`: a `write_note` succeeded.
struct NoteSaved {
    static constexpr ServerKind kind = ServerKind::NoteSaved;
    std::optional<std::string> node_id;
    std::string path;
    std::string sha256;
    bool operator==(const NoteSaved&) const = default;
};

// `note_write_conflict`: a `write_note` was based on an outdated version.
struct NoteWriteConflict {
    static constexpr ServerKind kind = ServerKind::NoteWriteConflict;
    std::optional<std::string> node_id;
    std::string path;
    std::string current_sha256;
    bool operator==(const NoteWriteConflict&) const = default;
};

// `note_action_result`: a note action (create, upload, delete, rename, copy, folder) succeeded.
struct NoteActionResult {
    static constexpr ServerKind kind = ServerKind::NoteActionResult;
    std::optional<std::string> node_id;
    std::string request_id;
    std::string path;
    bool operator==(const NoteActionResult&) const = default;
};

// `note_search_results`: the matches of `search_notes`.
struct NoteSearchResults {
    static constexpr ServerKind kind = ServerKind::NoteSearchResults;
    std::optional<std::string> node_id;
    std::string request_id;
    std::vector<NoteSearchHit> hits;
    bool operator==(const NoteSearchResults&) const = default;
};

// `note_error`: a note operation failed.
struct NoteError {
    static constexpr ServerKind kind = ServerKind::NoteError;
    std::optional<std::string> node_id;
    std::optional<std::string> path;
    std::optional<std::string> request_id;
    std::string message;
    bool operator==(const NoteError&) const = default;
};

// `notes_settings`: the answer to `get_notes_settings` and `set_notes_settings`.
struct NotesSettings {
    static constexpr ServerKind kind = ServerKind::NotesSettings;
    std::optional<std::string> node_id;
    wire::NotesSettings settings;
    bool operator==(const NotesSettings&) const = default;
};

// `notes_settings_error`: reading or saving the notes settings failed.
struct NotesSettingsError {
    static constexpr ServerKind kind = ServerKind::NotesSettingsError;
    std::optional<std::string> node_id;
    std::string message;
    bool operator==(const NotesSettingsError&) const = default;
};

// `open_router_settings`: the answer to `get_open_router_settings` and
// `set_open_router_settings` (no node).
struct OpenRouterSettings {
    static constexpr ServerKind kind = ServerKind::OpenRouterSettings;
    wire::OpenRouterSettings settings;
    bool operator==(const OpenRouterSettings&) const = default;
};

// `notes_sync_result`: the outcome of `sync_notes`.
struct NotesSyncResult {
    static constexpr ServerKind kind = ServerKind::NotesSyncResult;
    std::optional<std::string> node_id;
    NotesSyncDirection direction{};
    std::uint32_t pulled = 0;
    std::uint32_t pushed = 0;
    std::optional<std::int64_t> last_sync_unix;
    std::optional<std::string> error;  // none when the sync succeeded
    bool operator==(const NotesSyncResult&) const = default;
};

// `notes_s3_test_result`: the outcome of `test_notes_s3`.
struct NotesS3TestResult {
    static constexpr ServerKind kind = ServerKind::NotesS3TestResult;
    std::optional<std::string> node_id;
    bool ok = false;
    std::string message;
    bool operator==(const NotesS3TestResult&) const = default;
};

}  // namespace vesk::wire::msg
