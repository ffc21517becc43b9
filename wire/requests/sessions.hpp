#pragma once
// Session and terminal requests: authenticating a connection, creating and
// driving sessions, following and paging their output.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "wire/requests/common.hpp"

namespace vesk::wire::req {

// `auth`
struct Auth {
    static constexpr RequestKind kind = RequestKind::Auth;
    std::string token;
    std::optional<std::string> client_name;
    bool prefer_leader{};
    std::optional<ClientKind> client_kind;
    bool operator==(const Auth&) const = default;
};

// `new_session`
struct NewSession {
    static constexpr RequestKind kind = RequestKind::NewSession;
    std::string working_dir;
    SessionMode mode{};
    std::optional<std::string> name;
    std::optional<std::vector<std::string>> arguments;
    std::optional<std::string> command;
    std::optional<Uuid> project_id;
    std::optional<std::string> run_as_user;
    std::optional<Uuid> node_id;
    std::optional<std::uint16_t> cols;
    std::optional<std::uint16_t> rows;
    AgentProvider provider{};
    std::optional<std::string> resume_id;
    bool hidden{};
    std::vector<std::string> tags;
    bool operator==(const NewSession&) const = default;
};

// `attach`
struct Attach {
    static constexpr RequestKind kind = RequestKind::Attach;
    Uuid session_id;
    bool operator==(const Attach&) const = default;
};

// `detach`
struct Detach {
    static constexpr RequestKind kind = RequestKind::Detach;
    Uuid session_id;
    bool operator==(const Detach&) const = default;
};

// `open_session`
struct OpenSession {
    static constexpr RequestKind kind = RequestKind::OpenSession;
    Uuid session_id;
    bool operator==(const OpenSession&) const = default;
};

// `close_session`
struct CloseSession {
    static constexpr RequestKind kind = RequestKind::CloseSession;
    Uuid session_id;
    bool operator==(const CloseSession&) const = default;
};

// `send_input`
struct SendInput {
    static constexpr RequestKind kind = RequestKind::SendInput;
    Uuid session_id;
    std::string input;
    std::optional<std::string> connection_id;  // left out when absent
    bool operator==(const SendInput&) const = default;
};

// `list_sessions`
struct ListSessions {
    static constexpr RequestKind kind = RequestKind::ListSessions;
    bool operator==(const ListSessions&) const = default;
};

// `kill_session`
struct KillSession {
    static constexpr RequestKind kind = RequestKind::KillSession;
    Uuid session_id;
    bool operator==(const KillSession&) const = default;
};

// `adopt_session`
struct AdoptSession {
    static constexpr RequestKind kind = RequestKind::AdoptSession;
    std::uint32_t pid{};
    std::optional<std::string> name;
    std::optional<std::string> working_dir;
    bool operator==(const AdoptSession&) const = default;
};

// `rename_session`
struct RenameSession {
    static constexpr RequestKind kind = RequestKind::RenameSession;
    Uuid session_id;
    std::string name;
    bool operator==(const RenameSession&) const = default;
};

// `tag_session`
struct TagSession {
    static constexpr RequestKind kind = RequestKind::TagSession;
    Uuid session_id;
    std::vector<std::string> tags;
    bool operator==(const TagSession&) const = default;
};

// `set_session_attention`
struct SetSessionAttention {
    static constexpr RequestKind kind = RequestKind::SetSessionAttention;
    Uuid session_id;
    bool waiting{};
    std::optional<std::string> reason;
    std::optional<std::string> prompt;
    bool operator==(const SetSessionAttention&) const = default;
};

// `claim_session`
struct ClaimSession {
    static constexpr RequestKind kind = RequestKind::ClaimSession;
    Uuid session_id;
    std::optional<std::string> client_name;
    std::optional<std::string> connection_id;  // left out when absent
    std::vector<std::string> reclaim_connection_ids;
    bool force{};
    bool operator==(const ClaimSession&) const = default;
};

// `send_pty_input`
struct SendPtyInput {
    static constexpr RequestKind kind = RequestKind::SendPtyInput;
    Uuid session_id;
    std::string data;
    std::optional<std::string> connection_id;  // left out when absent
    bool operator==(const SendPtyInput&) const = default;
};

// `resize_pty`
struct ResizePty {
    static constexpr RequestKind kind = RequestKind::ResizePty;
    Uuid session_id;
    Uuid request_id;
    std::uint16_t rows{};
    std::uint16_t cols{};
    std::optional<std::string> connection_id;  // left out when absent
    bool operator==(const ResizePty&) const = default;
};

// `subscribe_output`
struct SubscribeOutput {
    static constexpr RequestKind kind = RequestKind::SubscribeOutput;
    Uuid session_id;
    std::optional<std::uint64_t> from_seq;
    bool operator==(const SubscribeOutput&) const = default;
};

// `unsubscribe_output`
struct UnsubscribeOutput {
    static constexpr RequestKind kind = RequestKind::UnsubscribeOutput;
    Uuid session_id;
    bool operator==(const UnsubscribeOutput&) const = default;
};

// `open_terminal`
struct OpenTerminal {
    static constexpr RequestKind kind = RequestKind::OpenTerminal;
    std::string working_dir;
    std::string command;
    std::optional<std::vector<std::string>> args;
    std::optional<std::string> name;
    bool operator==(const OpenTerminal&) const = default;
};

// `list_processes`
struct ListProcesses {
    static constexpr RequestKind kind = RequestKind::ListProcesses;
    bool operator==(const ListProcesses&) const = default;
};

// `get_session_history`
struct GetSessionHistory {
    static constexpr RequestKind kind = RequestKind::GetSessionHistory;
    Uuid session_id;
    std::optional<std::uint64_t> limit;
    std::optional<std::uint16_t> client_cols;
    std::optional<std::uint32_t> tail_rows;
    bool operator==(const GetSessionHistory&) const = default;
};

// `get_session_history_page`
struct GetSessionHistoryPage {
    static constexpr RequestKind kind = RequestKind::GetSessionHistoryPage;
    Uuid session_id;
    std::optional<std::uint16_t> client_cols;
    std::uint64_t generation{};
    std::uint64_t before_row{};
    std::uint32_t max_rows{};
    bool operator==(const GetSessionHistoryPage&) const = default;
};

// `export_session`
struct ExportSession {
    static constexpr RequestKind kind = RequestKind::ExportSession;
    Uuid session_id;
    bool operator==(const ExportSession&) const = default;
};

// `keepalive`
struct Keepalive {
    static constexpr RequestKind kind = RequestKind::Keepalive;
    bool operator==(const Keepalive&) const = default;
};

// `save_session_file`
struct SaveSessionFile {
    static constexpr RequestKind kind = RequestKind::SaveSessionFile;
    Uuid session_id;
    std::string request_id;
    std::string filename;
    Bytes data;
    bool operator==(const SaveSessionFile&) const = default;
};

// The `auth` that the command-line program sends: no client name, no leader
// preference, and the command-line client kind with this build's platform.
inline Auth cli_auth(std::string token) {
    return Auth{std::move(token), std::nullopt, false, client_kind::Cli{std::string(client_platform)}};
}

}  // namespace vesk::wire::req
