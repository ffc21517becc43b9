#pragma once
// Notes vault, notes sync and model-provider settings requests.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/requests/common.hpp"

namespace vesk::wire::req {

// `list_notes`
struct ListNotes {
    static constexpr RequestKind kind = RequestKind::ListNotes;
    std::optional<std::string> node_id;
    bool operator==(const ListNotes&) const = default;
};

// `read_note`
struct ReadNote {
    static constexpr RequestKind kind = RequestKind::ReadNote;
    std::string path;
    std::optional<std::string> node_id;
    bool operator==(const ReadNote&) const = default;
};

// `read_note_binary`
struct ReadNoteBinary {
    static constexpr RequestKind kind = RequestKind::ReadNoteBinary;
    std::string path;
    std::optional<std::string> node_id;
    bool operator==(const ReadNoteBinary&) const = default;
};

// `write_note`
struct WriteNote {
    static constexpr RequestKind kind = RequestKind::WriteNote;
    std::string path;
    std::string content;
    std::optional<std::string> base_sha256;  // left out when absent
    std::optional<std::string> node_id;
    bool operator==(const WriteNote&) const = default;
};

// `create_note`
struct CreateNote {
    static constexpr RequestKind kind = RequestKind::CreateNote;
    std::string path;
    std::string request_id;
    std::optional<std::string> node_id;
    bool operator==(const CreateNote&) const = default;
};

// `upload_note`
struct UploadNote {
    static constexpr RequestKind kind = RequestKind::UploadNote;
    std::string path;
    Bytes data;
    std::string request_id;
    std::optional<std::string> node_id;
    bool operator==(const UploadNote&) const = default;
};

// `delete_note`
struct DeleteNote {
    static constexpr RequestKind kind = RequestKind::DeleteNote;
    std::string path;
    std::string request_id;
    std::optional<std::string> node_id;
    bool operator==(const DeleteNote&) const = default;
};

// `rename_note`
struct RenameNote {
    static constexpr RequestKind kind = RequestKind::RenameNote;
    std::string from;
    std::string to;
    std::string request_id;
    std::optional<std::string> node_id;
    bool operator==(const RenameNote&) const = default;
};

// `copy_note`
struct CopyNote {
    static constexpr RequestKind kind = RequestKind::CopyNote;
    std::string from;
    std::string to;
    std::string request_id;
    std::optional<std::string> node_id;
    bool operator==(const CopyNote&) const = default;
};

// `create_folder`
struct CreateFolder {
    static constexpr RequestKind kind = RequestKind::CreateFolder;
    std::string path;
    std::string request_id;
    std::optional<std::string> node_id;
    bool operator==(const CreateFolder&) const = default;
};

// `search_notes`
struct SearchNotes {
    static constexpr RequestKind kind = RequestKind::SearchNotes;
    std::string query;
    std::string request_id;
    std::optional<std::string> node_id;
    bool operator==(const SearchNotes&) const = default;
};

// `get_notes_settings`
struct GetNotesSettings {
    static constexpr RequestKind kind = RequestKind::GetNotesSettings;
    std::optional<std::string> node_id;
    bool operator==(const GetNotesSettings&) const = default;
};

// `set_notes_settings`
struct SetNotesSettings {
    static constexpr RequestKind kind = RequestKind::SetNotesSettings;
    bool enabled{};
    std::string local_dir;
    std::string user;
    std::string bucket;
    std::string endpoint;
    std::string region;
    std::optional<std::string> access_key;
    std::optional<std::string> secret_key;
    std::uint64_t sync_interval_secs{};
    std::optional<std::string> node_id;
    bool operator==(const SetNotesSettings&) const = default;
};

// `get_open_router_settings`
struct GetOpenRouterSettings {
    static constexpr RequestKind kind = RequestKind::GetOpenRouterSettings;
    bool operator==(const GetOpenRouterSettings&) const = default;
};

// `set_open_router_settings`
struct SetOpenRouterSettings {
    static constexpr RequestKind kind = RequestKind::SetOpenRouterSettings;
    std::optional<std::string> api_key;
    bool operator==(const SetOpenRouterSettings&) const = default;
};

// `sync_notes`
struct SyncNotes {
    static constexpr RequestKind kind = RequestKind::SyncNotes;
    NotesSyncDirection direction{};
    std::optional<std::string> node_id;
    bool operator==(const SyncNotes&) const = default;
};

// `test_notes_s3`
struct TestNotesS3 {
    static constexpr RequestKind kind = RequestKind::TestNotesS3;
    std::optional<std::string> node_id;
    bool operator==(const TestNotesS3&) const = default;
};

}  // namespace vesk::wire::req
