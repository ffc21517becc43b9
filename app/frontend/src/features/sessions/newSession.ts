// What the new-session dialog and the quick new session share: the shell
// choices of a node and the start of a session in the workspace.
import type { Router } from 'vue-router'
import { useClusterStore } from '../cluster/store'
import { useSessionsStore } from './store'
import { useWorkspaceStore } from '../workspace/store'
import { useConnectionStore } from '../connection/store'
import { defaultShellLabel, nodeShells, presetFor, type NodeCommand } from '../../lib/nodes'
import { useProjectsStore } from '../projects/store'
import { useProjectUsageStore } from '../projects/projectUsage'
import { estimateTerminalDimensions } from '../../terminal/resize'
import { errorText } from '../../lib/text'
import { toast } from '../../lib/toast'
import type { Project, SessionInfo } from '../../stores/types'
import { projectKeyOf } from '../workspace/paneTree'

export const SHELL_KEY = 'new-session-shell'
export const CUSTOM_COMMAND_KEY = 'new-session-custom-command'
export const DEFAULT_CHOICE = '__default__'
export const CUSTOM_CHOICE = '__custom__'

export interface ShellChoice {
  label: string
  value: string
  isCustom?: boolean
}

export const stripSeparators = (p: string) => p.replace(/[\\/]+$/, '')

export function readStored(key: string): string {
  try {
    return localStorage.getItem(key) ?? ''
  } catch {
    return ''
  }
}

/** The node's default shell, else the connected node's. */
export function nodeDefaultShell(nodeId: string | null): string | null {
  const cluster = useClusterStore()
  if (nodeId && nodeId !== cluster.localNodeId) return cluster.peer(nodeId)?.default_pty_shell ?? null
  return cluster.cluster?.default_pty_shell ?? (cluster.config?.default_pty_shell as string | undefined) ?? null
}

/** The node's default session user, else the connected node's. */
export function nodeDefaultUser(nodeId: string | null): string | null {
  const cluster = useClusterStore()
  if (nodeId && nodeId !== cluster.localNodeId) return (cluster.peer(nodeId)?.default_session_user as string | null | undefined) ?? null
  return (cluster.cluster?.default_session_user as string | null | undefined) ?? null
}

/** The run-as default of a project: its "*" entry, else the node's default user. */
export function runAsDefaultLabel(project: Project | null, nodeId: string | null): string {
  const star = (project?.run_as_users as Record<string, string> | undefined)?.['*']
  if (star) return `Project default (${star})`
  const user = nodeDefaultUser(nodeId)
  return `Node default (${user || 'daemon process user'})`
}

/** The node's platform: the connected daemon's, or the peer's. */
export function nodePlatform(nodeId: string | null): string | null {
  const cluster = useClusterStore()
  if (nodeId && nodeId !== cluster.localNodeId) return (cluster.peer(nodeId)?.platform as string | undefined) ?? null
  return useConnectionStore().daemonPlatform
}

/** The node's enabled commands: the connected node's from its configuration, a peer's from the status. */
export function nodeCommands(nodeId: string | null): NodeCommand[] {
  const cluster = useClusterStore()
  if (nodeId && nodeId !== cluster.localNodeId) return (cluster.peer(nodeId)?.commands as NodeCommand[] | undefined) ?? []
  return ((cluster.config?.commands ?? cluster.cluster?.commands) as NodeCommand[] | undefined) ?? []
}

export function shellChoices(project: Project | null, nodeId: string | null): ShellChoice[] {
  const shells = nodeShells(nodePlatform(nodeId), nodeCommands(nodeId))
  const projectShell = project?.default_shell
  const def: ShellChoice = {
    value: DEFAULT_CHOICE,
    label: projectShell ? `Project default (${presetFor(shells, projectShell)?.label ?? projectShell})` : defaultShellLabel(shells, nodeDefaultShell(nodeId)),
  }
  return [def, ...shells.map((c) => ({ label: c.label, value: c.value })), { label: 'Custom…', value: CUSTOM_CHOICE, isCustom: true }]
}

export function commandFor(choice: string, custom: string): string | null {
  if (choice === DEFAULT_CHOICE) return null
  if (choice === CUSTOM_CHOICE) return custom.trim() || null
  return choice || null
}

/** Opens a created session in the workspace and goes there. */
export function openInWorkspace(router: Router, id: string, root: string | null) {
  const ws = useWorkspaceStore()
  if (root && root !== ws.activeProjectRoot) ws.setActiveProjectRoot(root)
  useSessionsStore().markSticky(id)
  ws.openSession(id)
  if (router.currentRoute.value.path !== '/workspace') router.push('/workspace')
}

/** The workspace key of a session about to start in `dir` on `nodeId`. */
export const rootFor = (dir: string, nodeId: string | null, command?: string | null) =>
  projectKeyOf({ id: '', mode: 'pty', working_dir: stripSeparators(dir), node_id: nodeId, command: command ?? null } as SessionInfo)

/**
 * A new terminal like `s` (same folder, command and user, no project), on
 * its node unless that is offline; opened in the workspace.
 */
export async function startSessionCopy(router: Router, s: SessionInfo) {
  const sessions = useSessionsStore()
  const cluster = useClusterStore()
  const offline = !!s.node_id && cluster.isNodeOffline(s.node_id)
  if (offline) toast.warning(`Session node ${cluster.nodeLabel(s.node_id)} is offline - starting on the connected node instead`)
  const node = offline ? null : s.node_id ?? null
  const { cols, rows } = estimateTerminalDimensions()
  try {
    const id = await sessions.createSession(s.working_dir ?? '.', 'pty', null, null, s.command ?? null, null, node, cols, rows, s.run_as_user ?? null)
    openInWorkspace(router, id, rootFor(s.working_dir ?? '', node, s.command))
  } catch (e) {
    toast.error(errorText(e))
  }
}

/** A project key: its path, then a NUL and the node id when the project has a node. */
export function splitRoot(root: string | null): [string | null, string | null] {
  if (!root) return [null, null]
  const i = root.indexOf('\0')
  return i >= 0 ? [root.slice(0, i), root.slice(i + 1) || null] : [root, null]
}

export function mostRecentlyUsed(list: Project[], lastUsed: (id: string) => number): Project | undefined {
  let best: Project | undefined
  for (const p of list) if (lastUsed(p.id) > 0 && (!best || lastUsed(p.id) > lastUsed(best.id))) best = p
  return best
}

/** Starts a session in the active project without the dialog; false when no project is known. */
export async function quickNewSession(router: Router): Promise<boolean> {
  const sessions = useSessionsStore()
  const ws = useWorkspaceStore()
  const projects = useProjectsStore()
  const cluster = useClusterStore()
  const root = ws.activeProjectRoot
  const active = ws.activeSessionId ? sessions.findSession(ws.activeSessionId) : undefined
  const inRoot = ws.activeProject?.sessions ?? []
  const loose = inRoot.find((s) => !s.project_id && s.run_as_user)
  const { cols, rows } = estimateTerminalDimensions()
  if (loose) {
    await startSessionCopy(router, loose)
    return true
  }
  const projectId = active?.project_id || inRoot.find((s) => s.project_id)?.project_id
  const usage = useProjectUsageStore()
  const [rootPath, rootNode] = splitRoot(root)
  let project =
    projects.visibleProjects.find((p) => p.id === projectId) ??
    (rootPath
      ? projects.visibleProjects.find((p) => stripSeparators(p.working_dir) === stripSeparators(rootPath) && (!rootNode || !p.node_id || p.node_id === rootNode))
      : undefined)
  if (!project) {
    await usage.ensureLoaded()
    project = mostRecentlyUsed(projects.visibleProjects, usage.lastUsedAtFor)
  }
  if (!project) return false
  const ref = active?.project_id === project.id ? active : inRoot.find((s) => s.project_id === project.id)
  const nodeId = project.node_id || ref?.node_id || null
  if (nodeId && cluster.isNodeOffline(nodeId)) {
    toast.error(`Project node ${cluster.nodeLabel(nodeId)} is offline`)
    return true
  }
  const storedAllowed = !cluster.peers.length || (!!nodeId && nodeId === cluster.localNodeId)
  const stored = storedAllowed ? readStored(SHELL_KEY) : ''
  // Without a node in a cluster the session may start on any member: no
  // node's default applies then.
  const nodeShell = !nodeId && cluster.peers.length ? null : nodeDefaultShell(nodeId)
  const first = project.default_shell || nodeShell || stored
  const command = first === CUSTOM_CHOICE ? readStored(CUSTOM_COMMAND_KEY).trim() || null : first === DEFAULT_CHOICE ? null : first || null
  try {
    const id = await sessions.createSession(project.working_dir, 'pty', null, null, command, project.id, nodeId, cols, rows)
    openInWorkspace(router, id, rootFor(project.working_dir, nodeId))
    usage.recordUsage(project.id)
  } catch (e) {
    toast.error(errorText(e))
  }
  return true
}
