#pragma once
// The one table of front-end events. Every event the core (or its host)
// sends to the page is named here; app/frontend/src/bridge/events.generated.ts
// is generated from this table (tools/events_ts.cpp), so the page and the
// core cannot drift apart. Payloads are built with the wire engine's JSON
// output (wire/json_value.hpp).
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vesk::app {

// X(Enumerator, "kebab-name"): the event is "vesk:" + kebab-name.
#define VESK_APP_EVENTS(X) \
    X(AccountSessionChanged, "account-session-changed") \
    X(AgentAssetDeleted, "agent-asset-deleted") \
    X(AgentAssetError, "agent-asset-error") \
    X(AgentAssetSaved, "agent-asset-saved") \
    X(AgentAssetStatus, "agent-asset-status") \
    X(AgentAssets, "agent-assets") \
    X(AgentAssetsApplied, "agent-assets-applied") \
    X(AgentAssetsDiscovered, "agent-assets-discovered") \
    X(AgentAuthRequired, "agent-auth-required") \
    X(AgentDocApplied, "agent-doc-applied") \
    X(AgentDocDeleted, "agent-doc-deleted") \
    X(AgentDocDiscovered, "agent-doc-discovered") \
    X(AgentDocError, "agent-doc-error") \
    X(AgentDocSaved, "agent-doc-saved") \
    X(AgentDocStatus, "agent-doc-status") \
    X(AgentDocs, "agent-docs") \
    X(AgentEvent, "agent-event") \
    X(AgentIdle, "agent-idle") \
    X(AgentLoginCompleted, "agent-login-completed") \
    X(AgentLoginPrompt, "agent-login-prompt") \
    X(AgentModelList, "agent-model-list") \
    X(Attached, "attached") \
    X(ChatAttachmentStatuses, "chat-attachment-statuses") \
    X(ChatCreated, "chat-created") \
    X(ChatDeleted, "chat-deleted") \
    X(ChatDesignScreens, "chat-design-screens") \
    X(ChatHistory, "chat-history") \
    X(ChatList, "chat-list") \
    X(ChatUpdated, "chat-updated") \
    X(ClientArtifact, "client-artifact") \
    X(ClientArtifactError, "client-artifact-error") \
    X(ClientArtifactList, "client-artifact-list") \
    X(ClientArtifactProgress, "client-artifact-progress") \
    X(ClientNotice, "client-notice") \
    X(ClusterActionAck, "cluster-action-ack") \
    X(ClusterConfig, "cluster-config") \
    X(ClusterPreferences, "cluster-preferences") \
    X(ClusterStatus, "cluster-status") \
    X(ConnectionFresh, "connection-fresh") \
    X(ConnectionStale, "connection-stale") \
    X(DaemonLog, "daemon-log") \
    X(DaemonRestartAck, "daemon-restart-ack") \
    X(DaemonUpdateAck, "daemon-update-ack") \
    X(Detached, "detached") \
    X(DirectoryCreated, "directory-created") \
    X(Disconnected, "disconnected") \
    X(DiscoveredNodes, "discovered-nodes") \
    X(Error, "error") \
    X(FrontendLogRequest, "frontend-log-request") \
    X(FsActionError, "fs-action-error") \
    X(FsActionResult, "fs-action-result") \
    X(FsBinary, "fs-binary") \
    X(FsDownloadProgress, "fs-download-progress") \
    X(FsError, "fs-error") \
    X(FsList, "fs-list") \
    X(FsSaved, "fs-saved") \
    X(FsText, "fs-text") \
    X(FsWriteConflict, "fs-write-conflict") \
    X(GitActionError, "git-action-error") \
    X(GitActionResult, "git-action-result") \
    X(GitDiff, "git-diff") \
    X(GitError, "git-error") \
    X(GitStatus, "git-status") \
    X(LeaderChanged, "leader-changed") \
    X(LocalAddresses, "local-addresses") \
    X(McpServerList, "mcp-server-list") \
    X(NodeCommandError, "node-command-error") \
    X(NodeCommandStarted, "node-command-started") \
    X(NoteActionResult, "note-action-result") \
    X(NoteBinary, "note-binary") \
    X(NoteContent, "note-content") \
    X(NoteError, "note-error") \
    X(NoteList, "note-list") \
    X(NoteSaved, "note-saved") \
    X(NoteSearchResults, "note-search-results") \
    X(NoteWriteConflict, "note-write-conflict") \
    X(NotesChanged, "notes-changed") \
    X(NotesS3TestResult, "notes-s3-test-result") \
    X(NotesSettings, "notes-settings") \
    X(NotesSettingsError, "notes-settings-error") \
    X(NotesSyncResult, "notes-sync-result") \
    X(NotificationActivated, "notification-activated") \
    X(OpenrouterSettings, "openrouter-settings") \
    X(OsUserList, "os-user-list") \
    X(Output, "output") \
    X(ProjectCreated, "project-created") \
    X(ProjectDeleted, "project-deleted") \
    X(ProjectFileBinary, "project-file-binary") \
    X(ProjectFileContent, "project-file-content") \
    X(ProjectFileError, "project-file-error") \
    X(ProjectFileList, "project-file-list") \
    X(ProjectFileSaved, "project-file-saved") \
    X(ProjectFileWriteConflict, "project-file-write-conflict") \
    X(ProjectFilesChanged, "project-files-changed") \
    X(ProjectFsActionError, "project-fs-action-error") \
    X(ProjectFsActionResult, "project-fs-action-result") \
    X(ProjectList, "project-list") \
    X(ProjectUpdated, "project-updated") \
    X(PtyResizeBoundary, "pty-resize-boundary") \
    X(PtyResizeResult, "pty-resize-result") \
    X(Redirect, "redirect") \
    X(RemoteUpdateAvailable, "remote-update-available") \
    X(RemoteUpdateProgress, "remote-update-progress") \
    X(RemoteUpdateSettings, "remote-update-settings") \
    X(ResyncRequired, "resync-required") \
    X(SessionClaimed, "session-claimed") \
    X(SessionCompleted, "session-completed") \
    X(SessionCreated, "session-created") \
    X(SessionFileError, "session-file-error") \
    X(SessionFileSaved, "session-file-saved") \
    X(SessionHistory, "session-history") \
    X(SessionHistoryPage, "session-history-page") \
    X(SessionKilled, "session-killed") \
    X(SessionList, "session-list") \
    X(SessionTagsUpdated, "session-tags-updated") \
    X(SessionUpdated, "session-updated") \
    X(SshConnected, "ssh-connected") \
    X(SshConnectionDeleted, "ssh-connection-deleted") \
    X(SshConnectionSaved, "ssh-connection-saved") \
    X(SshConnections, "ssh-connections") \
    X(SshCredentialDeleted, "ssh-credential-deleted") \
    X(SshCredentialSaved, "ssh-credential-saved") \
    X(SshCredentials, "ssh-credentials") \
    X(SshError, "ssh-error") \
    X(TaskCreated, "task-created") \
    X(TaskDeleted, "task-deleted") \
    X(TaskList, "task-list") \
    X(TaskMoveAborted, "task-move-aborted") \
    X(TaskMoveFailed, "task-move-failed") \
    X(TaskMoved, "task-moved") \
    X(TaskRunList, "task-run-list") \
    X(TaskRunUpdated, "task-run-updated") \
    X(TaskUpdated, "task-updated") \
    X(TeamCreated, "team-created") \
    X(TeamDeleted, "team-deleted") \
    X(TeamList, "team-list") \
    X(TeamMergeResult, "team-merge-result") \
    X(TeamMessage, "team-message") \
    X(TeamMessageDelivery, "team-message-delivery") \
    X(TeamMessageHistory, "team-message-history") \
    X(TeamUpdated, "team-updated") \
    X(TeamWorkerResultReceived, "team-worker-result-received") \
    X(TerminalOpened, "terminal-opened") \
    X(TlsSetupAck, "tls-setup-ack") \
    X(TunnelSetupAck, "tunnel-setup-ack") \
    X(WorkerSpawned, "worker-spawned") \
    X(WorktreeCreated, "worktree-created") \
    X(WorktreeError, "worktree-error") \
    X(WorktreeList, "worktree-list") \
    X(WorktreeRemoved, "worktree-removed") \

enum class Event : std::uint16_t {
#define VESK_APP_EVENT_ENUM(e, n) e,
    VESK_APP_EVENTS(VESK_APP_EVENT_ENUM)
#undef VESK_APP_EVENT_ENUM
};

struct EventRow {
    Event event;
    std::string_view name;  // "vesk:..."
};

// Every event, in the order of the table.
std::span<const EventRow> event_table();

// "vesk:" plus the event's kebab-case name.
std::string_view event_name(Event e);

}  // namespace vesk::app
