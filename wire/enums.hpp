#pragma once
// The unit wire enumerations: variants without data, travelling as their
// wire names. Each has its names here; reading, writing and printing come
// from the engine (Codec<E> in wire/codec.hpp). To add one: an enum class
// and a UnitEnum<E> with `type`, `wire` and `names` in declaration order.

#include <array>
#include <cstdint>
#include <string_view>

#include "wire/codec.hpp"

namespace vesk::wire {

enum class SessionMode : std::uint8_t { Pty, Sdk, Adopted };
enum class AgentProvider : std::uint8_t { Claude, Codex, OpenCode, OpenRouter };
enum class TeamPermissionMode : std::uint8_t { Bypass, AcceptEdits, Plan };
enum class ModelTier : std::uint8_t { Fast, Balanced, Deep };
enum class ModelSource : std::uint8_t { Provider, OpenRouter, Config, Curated };
enum class WorkerReportSource : std::uint8_t { Explicit, StopHookFallback };
enum class ContextWindowSource : std::uint8_t { Reported, Assumed };
enum class TeamMemberState : std::uint8_t { Working, Idle, Exited, Unknown };
enum class TeamStatus : std::uint8_t { Active, Inactive };
enum class NodeRole : std::uint8_t { Leader };
enum class ChatWorkspaceKind : std::uint8_t { Dedicated, Notes, Design };
enum class ChatAttachmentKind : std::uint8_t { File, Dir };
enum class ChatAttachmentAvailability : std::uint8_t { Local, Fresh, Cached, Unavailable };
enum class McpServerScope : std::uint8_t { User, Project, Workspace };
enum class TaskStatus : std::uint8_t { Pending, Running, Completed, Failed, Cancelled };
enum class TaskRunStatus : std::uint8_t { Running, Completed, Failed, TimedOut, Cancelled, Interrupted };
enum class TaskMovePhase : std::uint8_t { Prepared, Staged, Aborting, SourceCommitted, Activated, Complete, Aborted };
enum class GitActionKind : std::uint8_t { Commit, Push, Pull, Stage, Unstage };
enum class PtyResizeStatus : std::uint8_t { Applied, Unchanged, NotOwner, NotFound, Failed };
enum class NotesSyncDirection : std::uint8_t { Pull, Push, Both };
enum class ApiKeySource : std::uint8_t { Config, Environment };
enum class SshCredentialKind : std::uint8_t { Key, Password };
enum class ClientNoticeLevel : std::uint8_t { Info, Warning };
enum class ClientNoticeCode : std::uint8_t { ClusterOwnerLookup, OutputLagged, OutputBackpressure };
enum class ClientArtifactKind : std::uint8_t { Cli, AppInstaller, AndroidApk };
enum class UpdateChannel : std::uint8_t { SemiStable, Unstable };
enum class AgentAssetKind : std::uint8_t { Skill, Agent, Command };
enum class AgentDocFileState : std::uint8_t { Missing, InSync, Diverged };
enum class FsEntryKind : std::uint8_t { Dir, File, Symlink };
enum class DevServerUrlKind : std::uint8_t { Localhost, Lan, Tailnet };
enum class RemoteArtifactKind : std::uint8_t { Daemon, Cli, AppInstaller, AndroidApk };

template <>
struct UnitEnum<SessionMode> {
    static constexpr std::string_view type = "SessionMode";
    static constexpr std::array<std::string_view, 3> wire{"pty", "sdk", "adopted"};
    static constexpr std::array<std::string_view, 3> names{"Pty", "Sdk", "Adopted"};
};
template <>
struct UnitEnum<AgentProvider> {
    static constexpr std::string_view type = "AgentProvider";
    static constexpr std::array<std::string_view, 4> wire{"claude", "codex", "open_code", "open_router"};
    static constexpr std::array<std::string_view, 4> names{"Claude", "Codex", "OpenCode", "OpenRouter"};
};
template <>
struct UnitEnum<TeamPermissionMode> {
    static constexpr std::string_view type = "TeamPermissionMode";
    static constexpr std::array<std::string_view, 3> wire{"bypass", "accept_edits", "plan"};
    static constexpr std::array<std::string_view, 3> names{"Bypass", "AcceptEdits", "Plan"};
};
template <>
struct UnitEnum<ModelTier> {
    static constexpr std::string_view type = "ModelTier";
    static constexpr std::array<std::string_view, 3> wire{"fast", "balanced", "deep"};
    static constexpr std::array<std::string_view, 3> names{"Fast", "Balanced", "Deep"};
};
template <>
struct UnitEnum<ModelSource> {
    static constexpr std::string_view type = "ModelSource";
    static constexpr std::array<std::string_view, 4> wire{"provider", "open_router", "config", "curated"};
    static constexpr std::array<std::string_view, 4> names{"Provider", "OpenRouter", "Config", "Curated"};
};
template <>
struct UnitEnum<WorkerReportSource> {
    static constexpr std::string_view type = "WorkerReportSource";
    static constexpr std::array<std::string_view, 2> wire{"explicit", "stop_hook_fallback"};
    static constexpr std::array<std::string_view, 2> names{"Explicit", "StopHookFallback"};
};
template <>
struct UnitEnum<ContextWindowSource> {
    static constexpr std::string_view type = "ContextWindowSource";
    static constexpr std::array<std::string_view, 2> wire{"reported", "assumed"};
    static constexpr std::array<std::string_view, 2> names{"Reported", "Assumed"};
};
template <>
struct UnitEnum<TeamMemberState> {
    static constexpr std::string_view type = "TeamMemberState";
    static constexpr std::array<std::string_view, 4> wire{"working", "idle", "exited", "unknown"};
    static constexpr std::array<std::string_view, 4> names{"Working", "Idle", "Exited", "Unknown"};
};
template <>
struct UnitEnum<TeamStatus> {
    static constexpr std::string_view type = "TeamStatus";
    static constexpr std::array<std::string_view, 2> wire{"active", "inactive"};
    static constexpr std::array<std::string_view, 2> names{"Active", "Inactive"};
};
template <>
struct UnitEnum<NodeRole> {
    static constexpr std::string_view type = "NodeRole";
    static constexpr std::array<std::string_view, 1> wire{"leader"};
    static constexpr std::array<std::string_view, 1> names{"Leader"};
};
template <>
struct UnitEnum<ChatWorkspaceKind> {
    static constexpr std::string_view type = "ChatWorkspaceKind";
    static constexpr std::array<std::string_view, 3> wire{"dedicated", "notes", "design"};
    static constexpr std::array<std::string_view, 3> names{"Dedicated", "Notes", "Design"};
};
template <>
struct UnitEnum<ChatAttachmentKind> {
    static constexpr std::string_view type = "ChatAttachmentKind";
    static constexpr std::array<std::string_view, 2> wire{"file", "dir"};
    static constexpr std::array<std::string_view, 2> names{"File", "Dir"};
};
template <>
struct UnitEnum<ChatAttachmentAvailability> {
    static constexpr std::string_view type = "ChatAttachmentAvailability";
    static constexpr std::array<std::string_view, 4> wire{"local", "fresh", "cached", "unavailable"};
    static constexpr std::array<std::string_view, 4> names{"Local", "Fresh", "Cached", "Unavailable"};
};
template <>
struct UnitEnum<McpServerScope> {
    static constexpr std::string_view type = "McpServerScope";
    static constexpr std::array<std::string_view, 3> wire{"user", "project", "workspace"};
    static constexpr std::array<std::string_view, 3> names{"User", "Project", "Workspace"};
};
template <>
struct UnitEnum<TaskStatus> {
    static constexpr std::string_view type = "TaskStatus";
    static constexpr std::array<std::string_view, 5> wire{"pending", "running", "completed", "failed", "cancelled"};
    static constexpr std::array<std::string_view, 5> names{"Pending", "Running", "Completed", "Failed", "Cancelled"};
};
template <>
struct UnitEnum<TaskRunStatus> {
    static constexpr std::string_view type = "TaskRunStatus";
    static constexpr std::array<std::string_view, 6> wire{"running", "completed", "failed", "timed_out", "cancelled", "interrupted"};
    static constexpr std::array<std::string_view, 6> names{"Running", "Completed", "Failed", "TimedOut", "Cancelled", "Interrupted"};
};
template <>
struct UnitEnum<TaskMovePhase> {
    static constexpr std::string_view type = "TaskMovePhase";
    static constexpr std::array<std::string_view, 7> wire{"prepared", "staged", "aborting", "source_committed", "activated", "complete", "aborted"};
    static constexpr std::array<std::string_view, 7> names{"Prepared", "Staged", "Aborting", "SourceCommitted", "Activated", "Complete", "Aborted"};
};
template <>
struct UnitEnum<GitActionKind> {
    static constexpr std::string_view type = "GitActionKind";
    static constexpr std::array<std::string_view, 5> wire{"commit", "push", "pull", "stage", "unstage"};
    static constexpr std::array<std::string_view, 5> names{"Commit", "Push", "Pull", "Stage", "Unstage"};
};
template <>
struct UnitEnum<PtyResizeStatus> {
    static constexpr std::string_view type = "PtyResizeStatus";
    static constexpr std::array<std::string_view, 5> wire{"applied", "unchanged", "not_owner", "not_found", "failed"};
    static constexpr std::array<std::string_view, 5> names{"Applied", "Unchanged", "NotOwner", "NotFound", "Failed"};
};
template <>
struct UnitEnum<NotesSyncDirection> {
    static constexpr std::string_view type = "NotesSyncDirection";
    static constexpr std::array<std::string_view, 3> wire{"pull", "push", "both"};
    static constexpr std::array<std::string_view, 3> names{"Pull", "Push", "Both"};
};
template <>
struct UnitEnum<ApiKeySource> {
    static constexpr std::string_view type = "ApiKeySource";
    static constexpr std::array<std::string_view, 2> wire{"config", "environment"};
    static constexpr std::array<std::string_view, 2> names{"Config", "Environment"};
};
template <>
struct UnitEnum<SshCredentialKind> {
    static constexpr std::string_view type = "SshCredentialKind";
    static constexpr std::array<std::string_view, 2> wire{"key", "password"};
    static constexpr std::array<std::string_view, 2> names{"Key", "Password"};
};
template <>
struct UnitEnum<ClientNoticeLevel> {
    static constexpr std::string_view type = "ClientNoticeLevel";
    static constexpr std::array<std::string_view, 2> wire{"info", "warning"};
    static constexpr std::array<std::string_view, 2> names{"Info", "Warning"};
};
template <>
struct UnitEnum<ClientNoticeCode> {
    static constexpr std::string_view type = "ClientNoticeCode";
    static constexpr std::array<std::string_view, 3> wire{"cluster_owner_lookup", "output_lagged", "output_backpressure"};
    static constexpr std::array<std::string_view, 3> names{"ClusterOwnerLookup", "OutputLagged", "OutputBackpressure"};
};
template <>
struct UnitEnum<ClientArtifactKind> {
    static constexpr std::string_view type = "ClientArtifactKind";
    static constexpr std::array<std::string_view, 3> wire{"cli", "app_installer", "android_apk"};
    static constexpr std::array<std::string_view, 3> names{"Cli", "AppInstaller", "AndroidApk"};
};
template <>
struct UnitEnum<UpdateChannel> {
    static constexpr std::string_view type = "UpdateChannel";
    static constexpr std::array<std::string_view, 2> wire{"semi-stable", "unstable"};
    static constexpr std::array<std::string_view, 2> names{"SemiStable", "Unstable"};
};
template <>
struct UnitEnum<AgentAssetKind> {
    static constexpr std::string_view type = "AgentAssetKind";
    static constexpr std::array<std::string_view, 3> wire{"skill", "agent", "command"};
    static constexpr std::array<std::string_view, 3> names{"Skill", "Agent", "Command"};
};
template <>
struct UnitEnum<AgentDocFileState> {
    static constexpr std::string_view type = "AgentDocFileState";
    static constexpr std::array<std::string_view, 3> wire{"missing", "insync", "diverged"};
    static constexpr std::array<std::string_view, 3> names{"Missing", "InSync", "Diverged"};
};
template <>
struct UnitEnum<FsEntryKind> {
    static constexpr std::string_view type = "FsEntryKind";
    static constexpr std::array<std::string_view, 3> wire{"dir", "file", "symlink"};
    static constexpr std::array<std::string_view, 3> names{"Dir", "File", "Symlink"};
};
template <>
struct UnitEnum<DevServerUrlKind> {
    static constexpr std::string_view type = "DevServerUrlKind";
    static constexpr std::array<std::string_view, 3> wire{"localhost", "lan", "tailnet"};
    static constexpr std::array<std::string_view, 3> names{"Localhost", "Lan", "Tailnet"};
};
template <>
struct UnitEnum<RemoteArtifactKind> {
    static constexpr std::string_view type = "RemoteArtifactKind";
    static constexpr std::array<std::string_view, 4> wire{"daemon", "cli", "app_installer", "android_apk"};
    static constexpr std::array<std::string_view, 4> names{"Daemon", "Cli", "AppInstaller", "AndroidApk"};
};

}  // namespace vesk::wire
