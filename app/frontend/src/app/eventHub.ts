// Every app-core event the page hears, routed to the store that keeps its
// data, in one table. The root component connects only after `ready`.
import { bridgeReady, inShell, invoke, listen } from '../bridge'
import { VeskEvent } from '../bridge/events.generated'
import { log, readLines, RING_LINES } from '../lib/diagnostics'
import { errorText } from '../lib/text'
import { toast } from '../lib/toast'
import { isIgnorableDaemonError } from '../stores/sessions/errors'
import { useSessionsStore } from '../stores/sessions'
import { useConnectionStore } from '../stores/connection'
import { useClusterStore } from '../stores/cluster'
import { useProjectsStore } from '../stores/projects'
import { useFilesFsStore } from '../stores/filesFs'
import { resyncSize } from '../terminal/terminals'
import type { Router } from 'vue-router'

const SCOPE = 'daemon-event'
export const NOTICE_REPEAT_MS = 15_000
const NOTICE_DURATION_MS = 7_000

const unlisteners: (() => void)[] = []
let resolveReady!: () => void
export const ready = new Promise<void>((r) => (resolveReady = r))
const notices = new Map<string, { id: string; count: number; seen: number }>()

export function noticeKey(p: { code: string; session_id?: string | null; message: string; detail?: string | null }) {
  return [p.code, p.session_id ?? '', p.message, p.detail ?? ''].join(':')
}

/** The repeat count of a client notice seen now; repeats within 15 s keep counting. */
export function countNotice(key: string, now = Date.now()): { id: string; count: number } {
  const prev = notices.get(key)
  const entry = prev && now - prev.seen < NOTICE_REPEAT_MS ? { id: prev.id, count: prev.count + 1, seen: now } : { id: key, count: 1, seen: now }
  notices.set(key, entry)
  return entry
}

type Route = [string, (payload: any) => void]

function routes(router: Router): Route[] {
  const sessions = useSessionsStore()
  const conn = useConnectionStore()
  const cluster = useClusterStore()
  const projects = useProjectsStore()
  const filesFs = useFilesFsStore()
  return [
    [VeskEvent.Output, sessions.handleOutput],
    [VeskEvent.PtyResizeBoundary, sessions.handlePtyResizeBoundary],
    [VeskEvent.PtyResizeResult, sessions.handlePtyResizeResult],
    [VeskEvent.SessionUpdated, sessions.handleSessionUpdated],
    [VeskEvent.SessionCreated, sessions.handleSessionCreated],
    [VeskEvent.TerminalOpened, sessions.handleSessionCreated],
    [VeskEvent.SessionKilled, sessions.handleSessionKilled],
    [VeskEvent.AgentAuthRequired, sessions.handleAgentAuthRequired],
    [VeskEvent.AgentLoginPrompt, sessions.handleAgentLoginPrompt],
    [VeskEvent.AgentLoginCompleted, sessions.handleAgentLoginCompleted],
    [VeskEvent.SessionList, sessions.handleSessionList],
    [VeskEvent.SessionTagsUpdated, sessions.handleSessionTagsUpdated],
    [VeskEvent.SessionClaimed, sessions.handleSessionClaimed],
    [VeskEvent.SessionCompleted, (p) => sessions.handleSessionCompleted(p.session_id, p.exit_code ?? null)],
    [VeskEvent.Attached, (p) => {
      log.info(SCOPE, 'received attached event', { session_id: p.session_id })
      sessions.handleAttached(p)
      resyncSize(p.session_id)
    }],
    [VeskEvent.Detached, (p) => {
      log.info(SCOPE, 'received detached event', { session_id: p.session_id })
      sessions.handleDetached()
    }],
    [VeskEvent.SessionHistory, (p) => {
      log.debug(SCOPE, 'received session history event', { lines: p.lines?.length ?? 0, session_id: p.session_id })
      sessions.handleSessionHistory(p)
    }],
    [VeskEvent.SessionHistoryPage, (p) => {
      log.debug(SCOPE, 'received session history page event', { lines: p.lines?.length ?? 0, session_id: p.session_id, stale: p.stale })
      sessions.handleSessionHistoryPage(p)
    }],
    [VeskEvent.ResyncRequired, (p) => {
      log.debug(SCOPE, 'received resync-required event', { session_id: p.session_id, last_seq: p.last_seq })
      sessions.handleResyncRequired(p)
    }],
    [VeskEvent.ClusterStatus, cluster.handleClusterStatus],
    [VeskEvent.ClusterConfig, cluster.handleClusterConfig],
    [VeskEvent.ProjectList, projects.onProjectList],
    [VeskEvent.ProjectCreated, projects.onProjectCreated],
    [VeskEvent.ProjectUpdated, projects.onProjectUpdated],
    [VeskEvent.ProjectDeleted, projects.onProjectDeleted],
    [VeskEvent.OsUserList, projects.handleOsUserList],
    [VeskEvent.FsList, filesFs.onFsList],
    [VeskEvent.FsText, filesFs.onFsText],
    [VeskEvent.FsBinary, filesFs.onFsBinary],
    [VeskEvent.FsError, filesFs.onFsError],
    [VeskEvent.ConnectionStale, (p) => conn.setStale(p.seconds)],
    [VeskEvent.ConnectionFresh, () => conn.clearStale()],
    [VeskEvent.Disconnected, (p) => handleDisconnected(p)],
    [VeskEvent.DaemonUpdateAck, (p) => {
      if (p.ok && conn.connected && conn.connectedAddress && (p.node_id == null || p.node_id === cluster.localNodeId))
        conn.setPendingRestart(conn.connectedAddress)
    }],
    [VeskEvent.Error, (p) => handleDaemonError(p.message ?? '')],
    [VeskEvent.ClientNotice, handleClientNotice],
    [VeskEvent.NodeCommandStarted, (p) => {
      sessions.subscribeOutput(p.session_id).catch(() => {})
      const label = p.session_name || String(p.session_id).slice(0, 8)
      toast.success(`Command "${p.command_name}" started - session ${label}`, {
        action: { label: 'View', onClick: () => router.push({ name: 'session-detail', params: { id: p.session_id } }) },
      })
    }],
    [VeskEvent.NodeCommandError, (p) => toast.error(`Command "${p.command_name}" failed: ${p.message}`)],
    [VeskEvent.TeamMessageDelivery, (p) => {
      const n = p.undelivered?.length ?? 0
      if (n > 0)
        toast.error(`Message not delivered to ${n} team ${n === 1 ? 'member' : 'members'}`, {
          description: 'The agent session is offline or its node is unavailable.',
        })
    }],
    [VeskEvent.FrontendLogRequest, handleLogRequest],
  ]
}

export function handleDisconnected(p: { reason: string; category: string }) {
  const conn = useConnectionStore()
  log.warn(SCOPE, 'received disconnect event', p)
  useSessionsStore().clearAllSessions()
  conn.handleDisconnected(p.reason, p.category)
  if (!conn.isReconnecting && p.category !== 'user') toast.warning(`Disconnected: ${p.reason}`)
}

export function handleDaemonError(message: string) {
  console.warn('[vesk:error]', message)
  log.warn(SCOPE, 'received vesk:error event', { message })
  if (isIgnorableDaemonError(message)) return
  useSessionsStore().handleError(message)
  toast.error(message)
}

export function handleClientNotice(p: { code: string; message: string; detail?: string | null; level?: string; session_id?: string | null }) {
  const data = { code: p.code, detail: p.detail ?? null, level: p.level ?? null, session_id: p.session_id ?? null }
  if (p.level === 'warning') log.warn('client-notice', p.message, data)
  else log.info('client-notice', p.message, data)
  const { id, count } = countNotice(noticeKey(p))
  const text = count > 1 ? `${p.message} (x${count})` : p.message
  const opts = { id, duration: NOTICE_DURATION_MS, ...(p.detail ? { description: p.detail } : {}) }
  if (p.level === 'warning') toast.warning(text, opts)
  else toast.info(text, opts)
}

export async function handleLogRequest(p: { request_id: string; lines?: number | null }) {
  if (!inShell()) return
  try {
    const n = typeof p.lines === 'number' && p.lines > 0 ? p.lines : RING_LINES
    await invoke('send_frontend_diagnostics_response', { requestId: p.request_id, lines: readLines(n), error: null })
  } catch (e) {
    await invoke('send_frontend_diagnostics_response', { requestId: p.request_id, lines: [], error: errorText(e) }).catch(() => {})
  }
}

export async function startEventHub(router: Router) {
  log.info(SCOPE, 'registering app event listeners')
  for (const [event, fn] of routes(router)) {
    unlisteners.push(
      listen(event, ({ payload }) => {
        try {
          fn(payload ?? {})
        } catch (e) {
          console.error(`handling ${event} failed`, e)
        }
      }),
    )
  }
  log.info(SCOPE, 'app event listeners registered', { count: unlisteners.length })
  await bridgeReady().catch((e) => log.warn(SCOPE, 'bridge_ready failed', { error: String(e) }))
  resolveReady()
}

export function stopEventHub() {
  for (const u of unlisteners.splice(0)) u()
}
