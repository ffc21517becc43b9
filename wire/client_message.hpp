#pragma once
// The client-to-daemon request: 184 kinds, tagged by `type`. The kind table
// is complete; each kind's body is a described struct in
// wire/requests/<group>.hpp (see wire/README.md).

#include <cstdint>
#include <string_view>

#include "wire/message.hpp"

namespace vesk::wire {

enum class RequestKind : std::uint8_t {
    Auth,  // 0
    NewSession,  // 1
    Attach,  // 2
    Detach,  // 3
    OpenSession,  // 4
    CloseSession,  // 5
    SendInput,  // 6
    ListSessions,  // 7
    ListChats,  // 8
    CreateChat,  // 9
    OpenChat,  // 10
    RenameChat,  // 11
    UpdateChatSettings,  // 12
    ListMcpServers,  // 13
    DeleteChat,  // 14
    SendChatMessage,  // 15
    ApproveChatPermissions,  // 16
    StopChat,  // 17
    AddChatAttachments,  // 18
    RemoveChatAttachments,  // 19
    GetChatAttachmentStatuses,  // 20
    GetChatDesignScreens,  // 21
    ReadChatContextFile,  // 22
    ListChatContext,  // 23
    KillSession,  // 24
    ClusterStatus,  // 25
    TriggerSync,  // 26
    GetClusterConfig,  // 27
    AdoptSession,  // 28
    ListDirectory,  // 29
    CreateDirectory,  // 30
    RenameSession,  // 31
    TagSession,  // 32
    SetSessionAttention,  // 33
    ClaimSession,  // 34
    RenameNode,  // 35
    UpdateClusterConfig,  // 36
    SendPtyInput,  // 37
    ResizePty,  // 38
    CreateProject,  // 39
    ListProjects,  // 40
    UpdateProject,  // 41
    DeleteProject,  // 42
    CreateTask,  // 43
    ListTasks,  // 44
    GetNotifications,  // 45
    GetTask,  // 46
    ListTaskRuns,  // 47
    UpdateTask,  // 48
    DeleteTask,  // 49
    CancelTask,  // 50
    TriggerTask,  // 51
    ClearTaskRuns,  // 52
    MoveTask,  // 53
    AbortTaskMove,  // 54
    TaskMoveStep,  // 55
    UploadDaemon,  // 56
    RemoveNode,  // 57
    InitCluster,  // 58
    UpdateNodeDaemon,  // 59
    GetRemoteUpdateSettings,  // 60
    SetRemoteUpdateSettings,  // 61
    GetClusterPreferences,  // 62
    SetClusterPreferences,  // 63
    DaemonSelfUpdateFromUrl,  // 64
    RelayDaemonSelfUpdateFromUrl,  // 65
    ClusterSelfUpdateFromUrl,  // 66
    RelayDaemonRestart,  // 67
    RelayEnableTls,  // 68
    RelayTunnelEnable,  // 69
    SubscribeOutput,  // 70
    UnsubscribeOutput,  // 71
    OpenTerminal,  // 72
    CreateTeam,  // 73
    SpawnWorker,  // 74
    UpdateTeam,  // 75
    ListAgentModels,  // 76
    RelayTeamMessage,  // 77
    ListTeams,  // 78
    GetTeam,  // 79
    GetTeamRoster,  // 80
    GetTeamMessages,  // 81
    DeleteTeam,  // 82
    ReportWorkerResult,  // 83
    Handoff,  // 84
    Assign,  // 85
    TeamMerge,  // 86
    TeamWait,  // 87
    RefreshTeamLeader,  // 88
    GetTeamInbox,  // 89
    AdoptNode,  // 90
    DiscoverNodes,  // 91
    ListProcesses,  // 92
    GetLocalAddresses,  // 93
    ListOsUsers,  // 94
    GetSessionHistory,  // 95
    GetSessionHistoryPage,  // 96
    GetNodeMetricsHistory,  // 97
    ExportSession,  // 98
    UpdateNodeCommands,  // 99
    UpdateNodeDefaults,  // 100
    RunNodeCommand,  // 101
    GetDaemonLog,  // 102
    ListConnectedClients,  // 103
    GetAppLog,  // 104
    GetFrontendDiagnostics,  // 105
    AppLogResponse,  // 106
    FrontendDiagnosticsResponse,  // 107
    Keepalive,  // 108
    ListClientArtifacts,  // 109
    DownloadClientArtifact,  // 110
    SaveSessionFile,  // 111
    ListProjectFiles,  // 112
    ReadProjectFile,  // 113
    ReadProjectFileBinary,  // 114
    ReadProjectFileChunk,  // 115
    GitStatus,  // 116
    GitDiff,  // 117
    GitCommit,  // 118
    GitPush,  // 119
    GitPull,  // 120
    GitStage,  // 121
    GitUnstage,  // 122
    WriteProjectFile,  // 123
    CreateProjectFile,  // 124
    CreateProjectDirectory,  // 125
    MoveProjectEntry,  // 126
    CopyProjectEntry,  // 127
    DeleteProjectEntry,  // 128
    UploadProjectFile,  // 129
    WatchProjectFiles,  // 130
    UnwatchProjectFiles,  // 131
    CreateWorktree,  // 132
    ListWorktrees,  // 133
    RemoveWorktree,  // 134
    ListNotes,  // 135
    ReadNote,  // 136
    ReadNoteBinary,  // 137
    WriteNote,  // 138
    CreateNote,  // 139
    UploadNote,  // 140
    DeleteNote,  // 141
    RenameNote,  // 142
    CopyNote,  // 143
    CreateFolder,  // 144
    SearchNotes,  // 145
    GetNotesSettings,  // 146
    SetNotesSettings,  // 147
    GetOpenRouterSettings,  // 148
    SetOpenRouterSettings,  // 149
    SyncNotes,  // 150
    TestNotesS3,  // 151
    FsList,  // 152
    FsTree,  // 153
    FsReadText,  // 154
    FsReadBinary,  // 155
    FsReadChunk,  // 156
    FsWriteText,  // 157
    FsCreateFile,  // 158
    FsCreateDir,  // 159
    FsMove,  // 160
    FsCopy,  // 161
    FsDelete,  // 162
    FsUpload,  // 163
    ListSshConnections,  // 164
    SaveSshConnection,  // 165
    DeleteSshConnection,  // 166
    ConnectSsh,  // 167
    ListSshCredentials,  // 168
    SaveSshCredential,  // 169
    DeleteSshCredential,  // 170
    ListAgentDocs,  // 171
    SaveAgentDoc,  // 172
    DeleteAgentDoc,  // 173
    DiscoverAgentDocs,  // 174
    GetAgentDocStatus,  // 175
    ApplyAgentDoc,  // 176
    ListAgentAssets,  // 177
    SaveAgentAsset,  // 178
    DeleteAgentAsset,  // 179
    DiscoverAgentAssets,  // 180
    GetAgentAssetStatus,  // 181
    ApplyAgentAssets,  // 182
    Unknown,  // 183
};

template <>
struct KindSet<RequestKind> {
    static constexpr std::size_t count = 184;
    static constexpr RequestKind unknown = RequestKind::Unknown;
    static constexpr std::string_view type_name = "ClientMessage";
};

// "new_session"; "unknown" for Unknown.
std::string_view wire_name(RequestKind k);
// "NewSession"
std::string_view kind_name(RequestKind k);
// Non-zero when the kind has named fields.
std::size_t field_count_of(RequestKind k);
// The kind a tag names: exact, case-sensitive; every other text is Unknown.
RequestKind visit_client_message_tag(std::string_view tag);

using ClientMessage = Message<RequestKind>;
using ClientMessageError = MessageError<RequestKind>;

// Writes one request as compact JSON, its tag first.
std::string serialize_client_message(const ClientMessage& m, json::Layout layout = json::Layout::compact);
// Reads one request (the daemon's side).
std::expected<ClientMessage, ClientMessageError> parse_client_message(std::string_view text);

}  // namespace vesk::wire
