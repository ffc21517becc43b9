#pragma once
// The daemon-to-client message: 170 kinds, tagged by `type`. The kind table
// (wire names, kind names, field counts) is complete; each kind's body is a
// described struct in wire/messages/<group>.hpp (see wire/README.md).

#include <cstdint>
#include <string_view>

#include "wire/message.hpp"

namespace vesk::wire {

enum class ServerKind : std::uint8_t {
    AuthResult,  // 0 auth_result
    KeepaliveAck,  // 1 keepalive_ack
    SessionCreated,  // 2 session_created
    ChatList,  // 3 chat_list
    ChatCreated,  // 4 chat_created
    ChatUpdated,  // 5 chat_updated
    ChatDeleted,  // 6 chat_deleted
    ChatAttachmentStatuses,  // 7 chat_attachment_statuses
    ChatDesignScreens,  // 8 chat_design_screens
    ChatContextListing,  // 9 chat_context_listing
    ChatContextFile,  // 10 chat_context_file
    McpServerList,  // 11 mcp_server_list
    ChatHistory,  // 12 chat_history
    SessionList,  // 13 session_list
    Attached,  // 14 attached
    Detached,  // 15 detached
    Output,  // 16 output
    PtyResizeBoundary,  // 17 pty_resize_boundary
    PtyResizeResult,  // 18 pty_resize_result
    ResyncRequired,  // 19 resync_required
    SessionUpdated,  // 20 session_updated
    SessionCompleted,  // 21 session_completed
    AgentAuthRequired,  // 22 agent_auth_required
    AgentLoginPrompt,  // 23 agent_login_prompt
    AgentLoginCompleted,  // 24 agent_login_completed
    SessionKilled,  // 25 session_killed
    SessionUnknown,  // 26 session_unknown
    SessionTagsUpdated,  // 27 session_tags_updated
    AgentIdle,  // 28 agent_idle
    SessionClaimed,  // 29 session_claimed
    ClusterStatus,  // 30 cluster_status
    Redirect,  // 31 redirect
    ClusterConfig,  // 32 cluster_config
    ClusterActionAck,  // 33 cluster_action_ack
    Error,  // 34 error
    ClientNotice,  // 35 client_notice
    DirectoryListing,  // 36 directory_listing
    DirectoryCreated,  // 37 directory_created
    ProjectCreated,  // 38 project_created
    ProjectList,  // 39 project_list
    ProjectUpdated,  // 40 project_updated
    ProjectDeleted,  // 41 project_deleted
    TaskCreated,  // 42 task_created
    TaskList,  // 43 task_list
    Notifications,  // 44 notifications
    TaskUpdated,  // 45 task_updated
    TaskDeleted,  // 46 task_deleted
    TaskRunList,  // 47 task_run_list
    TaskMoveStepResult,  // 48 task_move_step_result
    TaskMoved,  // 49 task_moved
    TaskMoveFailed,  // 50 task_move_failed
    TaskMoveAborted,  // 51 task_move_aborted
    TaskRunUpdated,  // 52 task_run_updated
    DaemonUpdateAck,  // 53 daemon_update_ack
    DaemonRestartAck,  // 54 daemon_restart_ack
    TlsSetupAck,  // 55 tls_setup_ack
    TunnelSetupAck,  // 56 tunnel_setup_ack
    RemoteUpdateSettings,  // 57 remote_update_settings
    ClusterPreferences,  // 58 cluster_preferences
    RemoteUpdateAvailable,  // 59 remote_update_available
    ClientArtifactList,  // 60 client_artifact_list
    ClientArtifact,  // 61 client_artifact
    ClientArtifactChunk,  // 62 client_artifact_chunk
    ClientArtifactError,  // 63 client_artifact_error
    TerminalOpened,  // 64 terminal_opened
    NodeCommandStarted,  // 65 node_command_started
    NodeCommandError,  // 66 node_command_error
    TeamCreated,  // 67 team_created
    WorkerSpawned,  // 68 worker_spawned
    TeamMessage,  // 69 team_message
    TeamList,  // 70 team_list
    TeamMessageHistory,  // 71 team_message_history
    TeamUpdated,  // 72 team_updated
    TeamDeleted,  // 73 team_deleted
    WorkerResultReceived,  // 74 worker_result_received
    AgentModelList,  // 75 agent_model_list
    HandoffResult,  // 76 handoff_result
    WorkerAssigned,  // 77 worker_assigned
    TeamMessageDelivery,  // 78 team_message_delivery
    TeamLeaderRefreshScheduled,  // 79 team_leader_refresh_scheduled
    TeamRoster,  // 80 team_roster
    TeamMergeResult,  // 81 team_merge_result
    TeamWaitResult,  // 82 team_wait_result
    TeamInbox,  // 83 team_inbox
    ProcessList,  // 84 process_list
    LocalAddresses,  // 85 local_addresses
    OsUserList,  // 86 os_user_list
    DiscoveredNodes,  // 87 discovered_nodes
    SessionHistory,  // 88 session_history
    SessionHistoryPage,  // 89 session_history_page
    NodeMetricsHistory,  // 90 node_metrics_history
    SessionExport,  // 91 session_export
    DaemonLog,  // 92 daemon_log
    ClientList,  // 93 client_list
    AppLog,  // 94 app_log
    FrontendDiagnostics,  // 95 frontend_diagnostics
    AppLogRequest,  // 96 app_log_request
    FrontendDiagnosticsRequest,  // 97 frontend_diagnostics_request
    LeaderChanged,  // 98 leader_changed
    SessionFileSaved,  // 99 session_file_saved
    SessionFileError,  // 100 session_file_error
    ProjectFileList,  // 101 project_file_list
    ProjectFileContent,  // 102 project_file_content
    ProjectFileBinary,  // 103 project_file_binary
    ProjectFileChunk,  // 104 project_file_chunk
    ProjectFileChunkError,  // 105 project_file_chunk_error
    ProjectFileError,  // 106 project_file_error
    GitStatusResult,  // 107 git_status_result
    GitDiffResult,  // 108 git_diff_result
    GitError,  // 109 git_error
    GitActionResult,  // 110 git_action_result
    GitActionError,  // 111 git_action_error
    WorktreeCreated,  // 112 worktree_created
    WorktreeList,  // 113 worktree_list
    WorktreeRemoved,  // 114 worktree_removed
    WorktreeError,  // 115 worktree_error
    AgentEvent,  // 116 agent_event
    ProjectFileSaved,  // 117 project_file_saved
    ProjectFileWriteConflict,  // 118 project_file_write_conflict
    ProjectFsActionResult,  // 119 project_fs_action_result
    ProjectFsActionError,  // 120 project_fs_action_error
    FsListResult,  // 121 fs_list_result
    FsTreeResult,  // 122 fs_tree_result
    FsTextContent,  // 123 fs_text_content
    FsBinaryContent,  // 124 fs_binary_content
    FsChunk,  // 125 fs_chunk
    FsChunkError,  // 126 fs_chunk_error
    FsError,  // 127 fs_error
    FsSaved,  // 128 fs_saved
    FsWriteConflict,  // 129 fs_write_conflict
    FsActionResult,  // 130 fs_action_result
    FsActionError,  // 131 fs_action_error
    ProjectFilesChanged,  // 132 project_files_changed
    NoteList,  // 133 note_list
    NoteContent,  // 134 note_content
    NoteBinary,  // 135 note_binary
    NoteSaved,  // 136 note_saved
    NoteWriteConflict,  // 137 note_write_conflict
    NoteActionResult,  // 138 note_action_result
    NoteSearchResults,  // 139 note_search_results
    NoteError,  // 140 note_error
    NotesChanged,  // 141 notes_changed
    NotesSettings,  // 142 notes_settings
    NotesSettingsError,  // 143 notes_settings_error
    OpenRouterSettings,  // 144 open_router_settings
    NotesSyncResult,  // 145 notes_sync_result
    NotesS3TestResult,  // 146 notes_s3_test_result
    SshConnections,  // 147 ssh_connections
    SshConnectionSaved,  // 148 ssh_connection_saved
    SshConnectionDeleted,  // 149 ssh_connection_deleted
    SshConnected,  // 150 ssh_connected
    SshCredentials,  // 151 ssh_credentials
    SshCredentialSaved,  // 152 ssh_credential_saved
    SshCredentialDeleted,  // 153 ssh_credential_deleted
    SshError,  // 154 ssh_error
    AgentDocs,  // 155 agent_docs
    AgentDocSaved,  // 156 agent_doc_saved
    AgentDocDeleted,  // 157 agent_doc_deleted
    AgentDocDiscovered,  // 158 agent_doc_discovered
    AgentDocStatus,  // 159 agent_doc_status
    AgentDocApplied,  // 160 agent_doc_applied
    AgentDocError,  // 161 agent_doc_error
    AgentAssets,  // 162 agent_assets
    AgentAssetSaved,  // 163 agent_asset_saved
    AgentAssetDeleted,  // 164 agent_asset_deleted
    AgentAssetsDiscovered,  // 165 agent_assets_discovered
    AgentAssetStatus,  // 166 agent_asset_status
    AgentAssetsApplied,  // 167 agent_assets_applied
    AgentAssetError,  // 168 agent_asset_error
    Unknown,  // 169: every other tag
};

template <>
struct KindSet<ServerKind> {
    static constexpr std::size_t count = 170;
    static constexpr ServerKind unknown = ServerKind::Unknown;
    static constexpr std::string_view type_name = "ServerMessage";
};

// "auth_result"; the empty text for Unknown, which has no wire name.
std::string_view wire_name(ServerKind k);
// "AuthResult"
std::string_view kind_name(ServerKind k);
// The number of named fields of the kind.
std::size_t field_count(ServerKind k);
// Non-zero when the kind has named fields.
std::size_t field_count_of(ServerKind k);
// The kind a tag names: exact, case-sensitive; every other text is Unknown.
ServerKind visit_server_message_tag(std::string_view tag);

using ServerMessage = Message<ServerKind>;
using ServerMessageError = MessageError<ServerKind>;

// Reads the text of one frame.
std::expected<ServerMessage, ServerMessageError> parse_server_message(std::string_view text);
// Writes a message, its tag first (the daemon's side).
std::string write_server_message(const ServerMessage& m, json::Layout layout = json::Layout::compact);

}  // namespace vesk::wire
