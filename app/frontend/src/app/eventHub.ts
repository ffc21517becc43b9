// Every app-core event the page hears, subscribed once and routed to the
// store that keeps its data. The root component connects only after `ready`.
import { bridgeReady, inShell, invoke, listen } from '../bridge'
import { VeskEvent } from '../bridge/events.generated'
import { pageReplaced } from '../bridge/transport'
import { watch } from 'vue'
import { log, readLines, RING_LINES } from '../lib/diagnostics'
import { errorText } from '../lib/text'
import { toast } from '../lib/toast'
import { refused } from '../lib/answers'
import { isIgnorableDaemonError } from '../features/sessions/errors'
import { useSessionsStore } from '../features/sessions/store'
import { useConnectionStore } from '../features/connection/store'
import { useClusterStore } from '../features/cluster/store'
import type { Router } from 'vue-router'
import { featureEvents, features, type EventHandler, type Feature } from './features'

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

/**
 * Every app event the hub subscribes to, once each. An event whose store has
 * no handler yet goes to a no-op until that store's feature names one in its
 * `feature.ts` (see app/features.ts); the hub's own rows below need none.
 */
export const HUB_EVENTS: readonly string[] = [
  // sessions
  'vesk:output', 'vesk:pty-resize-boundary', 'vesk:pty-resize-result', 'vesk:session-updated', 'vesk:session-created',
  'vesk:session-killed', 'vesk:agent-auth-required', 'vesk:agent-login-prompt', 'vesk:agent-login-completed',
  'vesk:session-list', 'vesk:session-tags-updated', 'vesk:session-claimed', 'vesk:terminal-opened',
  'vesk:session-completed', 'vesk:attached', 'vesk:detached', 'vesk:session-history', 'vesk:session-history-page',
  'vesk:resync-required',
  // notifications
  'vesk:agent-idle',
  // chats
  'vesk:chat-list', 'vesk:chat-created', 'vesk:chat-updated', 'vesk:chat-deleted', 'vesk:chat-attachment-statuses',
  'vesk:chat-design-screens', 'vesk:chat-history', 'vesk:mcp-server-list',
  // cluster
  'vesk:cluster-status', 'vesk:cluster-config', 'vesk:cluster-action-ack', 'vesk:discovered-nodes',
  // tasks
  'vesk:task-list', 'vesk:task-created', 'vesk:task-updated', 'vesk:task-deleted', 'vesk:task-run-list',
  'vesk:task-run-updated', 'vesk:task-moved', 'vesk:task-move-failed', 'vesk:task-move-aborted',
  // teams
  'vesk:team-list', 'vesk:team-created', 'vesk:worker-spawned', 'vesk:team-updated', 'vesk:team-deleted',
  'vesk:team-worker-result-received', 'vesk:team-message', 'vesk:team-message-history', 'vesk:agent-model-list',
  'vesk:team-message-delivery',
  // projects
  'vesk:project-list', 'vesk:project-created', 'vesk:project-updated', 'vesk:project-deleted', 'vesk:os-user-list',
  // project files
  'vesk:project-file-list', 'vesk:project-file-content', 'vesk:project-file-binary', 'vesk:project-file-error',
  'vesk:project-file-saved', 'vesk:project-file-write-conflict', 'vesk:project-fs-action-result',
  'vesk:project-fs-action-error', 'vesk:project-files-changed',
  // node file system
  'vesk:fs-list', 'vesk:fs-text', 'vesk:fs-binary', 'vesk:fs-error', 'vesk:fs-saved', 'vesk:fs-write-conflict',
  'vesk:fs-action-result', 'vesk:fs-action-error',
  // ssh
  'vesk:ssh-connections', 'vesk:ssh-connection-saved', 'vesk:ssh-connection-deleted', 'vesk:ssh-connected',
  'vesk:ssh-credentials', 'vesk:ssh-credential-saved', 'vesk:ssh-credential-deleted', 'vesk:ssh-error',
  // agent docs and assets
  'vesk:agent-docs', 'vesk:agent-doc-saved', 'vesk:agent-doc-deleted', 'vesk:agent-doc-discovered',
  'vesk:agent-doc-status', 'vesk:agent-doc-applied', 'vesk:agent-doc-error',
  'vesk:agent-assets', 'vesk:agent-asset-saved', 'vesk:agent-asset-deleted', 'vesk:agent-assets-discovered',
  'vesk:agent-asset-status', 'vesk:agent-assets-applied', 'vesk:agent-asset-error',
  // notes
  'vesk:note-list', 'vesk:note-content', 'vesk:note-binary', 'vesk:note-saved', 'vesk:note-write-conflict',
  'vesk:note-action-result', 'vesk:note-search-results', 'vesk:note-error', 'vesk:notes-settings',
  'vesk:notes-settings-error', 'vesk:notes-sync-result', 'vesk:notes-s3-test-result', 'vesk:notes-changed',
  // model providers, git, logs
  'vesk:openrouter-settings',
  'vesk:git-status', 'vesk:git-diff', 'vesk:git-error', 'vesk:git-action-result', 'vesk:git-action-error',
  'vesk:daemon-log',
  // connection and the hub's own
  'vesk:connection-stale', 'vesk:connection-fresh', 'vesk:disconnected', 'vesk:daemon-update-ack', 'vesk:error',
  'vesk:client-notice', 'vesk:node-command-started', 'vesk:node-command-error', 'vesk:frontend-log-request',
]

/** The hub's own rows: events that belong to no store. */
function hubRoutes(router: Router): Record<string, EventHandler> {
  const conn = useConnectionStore()
  const cluster = useClusterStore()
  return {
    [VeskEvent.Disconnected]: (p) => handleDisconnected(p),
    [VeskEvent.DaemonUpdateAck]: (p) => {
      if (p.ok && conn.connected && conn.connectedAddress && (p.node_id == null || p.node_id === cluster.localNodeId))
        conn.setPendingRestart(conn.connectedAddress)
    },
    [VeskEvent.Error]: (p) => handleDaemonError(p.message ?? ''),
    [VeskEvent.ClientNotice]: handleClientNotice,
    [VeskEvent.NodeCommandStarted]: (p) => {
      useSessionsStore().subscribeOutput(p.session_id).catch(() => {})
      const label = p.session_name || String(p.session_id).slice(0, 8)
      toast.success(`Command "${p.command_name}" started - session ${label}`, {
        action: { label: 'View', onClick: () => router.push({ name: 'session-detail', params: { id: p.session_id } }) },
      })
    },
    [VeskEvent.NodeCommandError]: (p) => toast.error(`Command "${p.command_name}" failed: ${p.message}`),
    [VeskEvent.TeamMessageDelivery]: (p) => {
      const n = p.undelivered?.length ?? 0
      if (n > 0)
        toast.error(`Message not delivered to ${n} team ${n === 1 ? 'member' : 'members'}`, {
          description: 'The agent session is offline or its node is unavailable.',
        })
    },
    [VeskEvent.FrontendLogRequest]: handleLogRequest,
  }
}

/** The handler of every hub event: the hub's own, else a feature's, else none. */
export function routeTable(router: Router, list: Feature[] = features): Map<string, EventHandler> {
  const own = hubRoutes(router)
  const featured = featureEvents(list, { router })
  const out = new Map<string, EventHandler>()
  for (const event of HUB_EVENTS) {
    const fn = own[event] ?? featured.get(event)
    if (fn) out.set(event, fn)
  }
  // An event only a feature names (one added after this list) is subscribed too.
  for (const [event, fn] of featured) if (!out.has(event)) out.set(event, fn)
  return out
}

export function handleDisconnected(p: { reason: string; category: string }) {
  const conn = useConnectionStore()
  log.warn(SCOPE, 'received disconnect event', p)
  useSessionsStore().clearAllSessions()
  for (const f of features) {
    try {
      f.onDisconnected?.()
    } catch (e) {
      console.error(`feature ${f.id}: clearing after a disconnect failed`, e)
    }
  }
  conn.handleDisconnected(p.reason, p.category)
  if (!conn.isReconnecting && p.category !== 'user') toast.warning(`Disconnected: ${p.reason}`)
}

export function handleDaemonError(message: string) {
  console.warn('[vesk:error]', message)
  log.warn(SCOPE, 'received vesk:error event', { message })
  if (isIgnorableDaemonError(message)) return
  refused(message)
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

let table = new Map<string, EventHandler>()

export async function startEventHub(router: Router) {
  log.info(SCOPE, 'registering app event listeners')
  table = routeTable(router)
  for (const event of new Set([...HUB_EVENTS, ...table.keys()])) {
    unlisteners.push(
      listen(event, ({ payload }) => {
        const fn = table.get(event)
        if (!fn) return
        try {
          fn(payload ?? {})
        } catch (e) {
          console.error(`handling ${event} failed`, e)
        }
      }),
    )
  }
  for (const f of features) {
    try {
      const off = f.setup?.({ router })
      if (off) unlisteners.push(off)
    } catch (e) {
      console.error(`feature ${f.id}: setting up failed`, e)
    }
  }
  unlisteners.push(sayWhenReplaced())
  log.info(SCOPE, 'app event listeners registered', { count: unlisteners.length })
  await bridgeReady().catch((e) => log.warn(SCOPE, 'bridge_ready failed', { error: String(e) }))
  resolveReady()
}

export const PAGE_REPLACED_TEXT = 'Another page on this host now receives the events. Reload this page to use it here.'

// Until reloaded, this page hears nothing more: it says so and stays said.
function sayWhenReplaced() {
  return watch(pageReplaced, (replaced) => {
    if (replaced) toast.warning(PAGE_REPLACED_TEXT, { duration: Infinity, action: { label: 'Reload', onClick: () => location.reload() } })
  }, { immediate: true })
}

export function stopEventHub() {
  for (const u of unlisteners.splice(0)) u()
}
