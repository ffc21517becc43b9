// The page's single source of truth about the daemon's sessions: the list,
// the attached session, claims, kills, terminal input and, through the
// stream module, output and history.
import { defineStore } from 'pinia'
import { computed, ref, toRaw } from 'vue'
import { invoke } from '../../bridge'
import { log } from '../../lib/diagnostics'
import { KeyedBus } from '../../lib/keyedBus'
import { isCoarsePointer } from '../../lib/platform'
import { wait } from '../../lib/text'
import type { SessionInfo } from '../../stores/types'
import { useConnectionStore } from '../connection/store'
import { useNotificationsStore } from '../notifications/store'
import { useClusterStore } from '../cluster/store'
import { useProjectsStore } from '../projects/store'
import { useWorkspaceStore } from '../workspace/store'
import { useCommandUsageStore } from '../../stores/commandUsage'
import { createStream } from './stream'
import { splitPtyInput } from './input'
import { scanTitles, looksLikePrompt } from './titles'
import { isIgnorableDaemonError } from './errors'
import { keepUnchanged, sameOrNext } from '../../lib/sameRecords'
import { pageBus } from '../../lib/bus'
import { answered, sendAndAwait } from '../../lib/answers'

export const CREATION_GRACE_MS = 30_000
export const RECENTLY_KILLED_MS = 30_000
export const KILL_REAPER_MS = 10_000
export const RESIZE_ACK_TIMEOUT_MS = 12_000
export const AUTO_CLAIM_ATTEMPTS = 4
export const AUTO_CLAIM_WAIT_MS = 1250
export const RECENT_LOCAL_KEY = 'vesk.recentLocalSessions'
const RECENT_LOCAL_MAX = 64
const RECENT_LOCAL_AGE_MS = 10 * 60_000
const SIGNIFICANT_INPUT_CHARS = 256

export interface ResizeBoundary {
  session_id: string
  seq: number
  cols: number
  rows: number
  request_id?: string | null
}

interface ResizeWaiter {
  sessionId: string
  resolve: (v: unknown) => void
  reject: (e: unknown) => void
  timer: ReturnType<typeof setTimeout>
}

function readRecentLocal(): { id: string; savedAt: number }[] {
  try {
    const raw = JSON.parse(localStorage.getItem(RECENT_LOCAL_KEY) ?? '[]')
    if (!Array.isArray(raw)) return []
    const now = Date.now()
    return raw.filter((e) => e && typeof e.id === 'string' && typeof e.savedAt === 'number' && now - e.savedAt <= RECENT_LOCAL_AGE_MS)
  } catch {
    return []
  }
}

function writeRecentLocal(list: { id: string; savedAt: number }[]) {
  try {
    localStorage.setItem(RECENT_LOCAL_KEY, JSON.stringify(list.slice(0, RECENT_LOCAL_MAX)))
  } catch {
    /* ignored */
  }
}

export const useSessionsStore = defineStore('sessions', () => {
  const sessions = ref<SessionInfo[]>([])
  const currentSessionId = ref<string | null>(null)
  const attached = ref(false)
  const lastError = ref<string | null>(null)
  const agentAuthRequired = ref<Record<string, unknown>>({})
  const agentLoginPrompts = ref<Record<string, unknown>>({})
  const agentLoginResults = ref<Record<string, unknown>>({})
  const sdkCompletions = ref<Record<string, { exitCode: number | null; at: number }>>({})
  // Terminals whose program ended: out of every live list at once (the
  // daemon drops them from its table), their last output kept for the pane
  // that shows them until it is closed.
  const endedSessions = ref<Record<string, SessionInfo & { exit_code: number | null }>>({})
  const stickySessions = ref<Set<string>>(new Set())
  const sessionListSynced = ref(false)
  const killPending = ref<Set<string>>(new Set())
  const ptyResizeBus = new KeyedBus<ResizeBoundary>()

  const creationWindows = new Map<string, number>()
  const recentlyKilled = new Map<string, number>()
  const missingCounts = new Map<string, number>()
  const reapers = new Map<string, ReturnType<typeof setTimeout>>()
  const claimHolders = new Map<string, string>()
  const titleCarry = new Map<string, string>()
  const inputQueues = new Map<string, { pending: string; flushing: Promise<void> | null }>()
  const autoClaims = new Map<string, Promise<boolean>>()
  const resizeWaiters = new Map<string, ResizeWaiter>()
  let recentLocal = readRecentLocal()
  writeRecentLocal(recentLocal)
  let refreshing: Promise<void> | null = null

  const findSession = (id: string) => sessions.value.find((s) => s.id === id)
  let resumeGate: (id: string) => Promise<void> = () => Promise.resolve()
  /** The terminal module tells resumes to wait for a terminal's cached contents. */
  function setResumeGate(gate: (id: string) => Promise<void>) {
    resumeGate = gate
  }

  const stream = createStream({
    // An ended terminal's history and last frames still come after it left
    // the live list: they are a terminal's rows, not lines of text.
    findSession: (id) => findSession(id) ?? endedSessions.value[id],
    localNodeId: () => useClusterStore().localNodeId,
    isTouch: isCoarsePointer,
    onPtyChunk: (id, data) => {
      scanTitle(id, data)
      useCommandUsageStore().noteTerminalOutput(id, data)
    },
    beforeResume: (id) => resumeGate(id),
  })

  const isClaudeNotInstalled = computed(() => {
    const e = lastError.value ?? ''
    return e.includes('failed to spawn claude') || e.includes('Is it installed and in PATH') || e.includes('install via:')
  })
  const currentSession = computed(() => (currentSessionId.value ? findSession(currentSessionId.value) ?? null : null))
  const currentOutput = computed(() => (currentSessionId.value ? stream.outputBuffers.value[currentSessionId.value] ?? [] : []))

  // A session's fields are read from the object itself, not through its
  // reactive proxy: the store replaces a session that changes, so the list
  // (which is tracked) changes with it, and a thousand sessions' reads
  // through their proxies were most of the filter. What it returns are the
  // list's own (reactive) elements.
  function filtered(includeHidden: boolean): SessionInfo[] {
    const cluster = useClusterStore()
    const projects = useProjectsStore()
    const visible = cluster.visibleProjectIdsWhenKnown
    const projectNode = new Map(projects.projects.map((p) => [p.id, p.node_id]))
    const pending = toRaw(killPending.value)
    const out: SessionInfo[] = []
    // Iterating the list's proxy tracks the list as a whole, once.
    sessions.value.forEach((session) => {
      const s = toRaw(session)
      if (s.hidden && !includeHidden) return
      if (pending.has(s.id)) return
      if (visible && s.project_id && !visible.has(s.project_id)) return
      if (cluster.isNodeOffline(s.node_id)) return
      if (s.project_id && cluster.isNodeOffline(projectNode.get(s.project_id) ?? null)) return
      out.push(session)
    })
    return out
  }
  // A projects or cluster refresh that hides no session keeps the lists
  // (see sameOrNext): the trees and views of a thousand sessions made of
  // them are not made again.
  const visibleSessions = computed<SessionInfo[]>((old) => sameOrNext(filtered(false), old))
  const nonTeamVisibleSessions = computed<SessionInfo[]>((old) => sameOrNext(visibleSessions.value.filter((s) => !s.team_id), old))
  const allSessions = computed<SessionInfo[]>((old) => sameOrNext(filtered(true), old))
  const allNonTeamSessions = computed<SessionInfo[]>((old) => sameOrNext(allSessions.value.filter((s) => !s.team_id), old))
  const visibleSessionCountByProjectRoot = computed(() => {
    const out: Record<string, number> = {}
    for (const s of nonTeamVisibleSessions.value) {
      const root = s.project_root || s.working_dir || ''
      out[root] = (out[root] ?? 0) + 1
    }
    return out
  })

  function inGrace(map: Map<string, number>, id: string, ms: number): boolean {
    const t = map.get(id)
    if (t === undefined) return false
    if (Date.now() - t < ms) return true
    map.delete(id)
    return false
  }
  const isSessionCreationPending = (id: string) => inGrace(creationWindows, id, CREATION_GRACE_MS)
  const isRecentlyKilled = (id: string) => inGrace(recentlyKilled, id, RECENTLY_KILLED_MS)

  function rememberClaim(s: SessionInfo) {
    if (s.claim_id) claimHolders.set(s.id, s.claim_id)
  }

  function setDel(r: typeof killPending, id: string) {
    if (!r.value.has(id)) return
    const next = new Set(r.value)
    next.delete(id)
    r.value = next
  }

  function forget(id: string) {
    const reaper = reapers.get(id)
    if (reaper) clearTimeout(reaper)
    reapers.delete(id)
    stream.dropSession(id)
    titleCarry.delete(id)
    useWorkspaceStore().setTerminalTitle(id, null)
    setDel(stickySessions, id)
    setDel(killPending, id)
    recentLocal = recentLocal.filter((e) => e.id !== id)
    writeRecentLocal(recentLocal)
    claimHolders.delete(id)
    creationWindows.delete(id)
    missingCounts.delete(id)
    useCommandUsageStore().clearSessionTracker(id)
    if (currentSessionId.value === id) {
      currentSessionId.value = null
      attached.value = false
    }
  }

  function handleSessionList(p: { sessions: SessionInfo[] }) {
    const incoming = (p.sessions ?? []).filter((s) => !isRecentlyKilled(s.id))
    const ids = new Set(incoming.map((s) => s.id))
    for (const s of incoming) {
      rememberClaim(s)
      creationWindows.delete(s.id)
      missingCounts.delete(s.id)
    }
    const cluster = useClusterStore()
    const kept: SessionInfo[] = []
    const removed: string[] = []
    for (const s of sessions.value) {
      if (ids.has(s.id)) continue
      if (isSessionCreationPending(s.id)) {
        kept.push(s)
        continue
      }
      if (s.node_id && s.node_id !== cluster.localNodeId && cluster.knownNodeIds.has(s.node_id)) {
        const n = (missingCounts.get(s.id) ?? 0) + 1
        if (n < 2) {
          missingCounts.set(s.id, n)
          kept.push(s)
          continue
        }
        missingCounts.delete(s.id)
      }
      removed.push(s.id)
    }
    sessions.value = keepUnchanged([...incoming, ...kept], sessions.value)
    sessionListSynced.value = true
    for (const id of removed) forget(id)
  }

  function handleSessionCreated(p: { session: SessionInfo }) {
    const s = p.session
    if (!s || isRecentlyKilled(s.id)) return
    answered('session-created', p)
    creationWindows.set(s.id, Date.now())
    rememberClaim(s)
    const i = sessions.value.findIndex((x) => x.id === s.id)
    if (i >= 0) sessions.value.splice(i, 1, s)
    else sessions.value.push(s)
  }

  function handleSessionUpdated(p: { session: SessionInfo }) {
    const i = sessions.value.findIndex((x) => x.id === p.session.id)
    if (i < 0) return
    const old = sessions.value[i]
    const next = { ...p.session }
    if (!next.node_id) next.node_id = old.node_id
    rememberClaim(next)
    sessions.value.splice(i, 1, next)
    if (next.awaiting_input && !old.awaiting_input)
      useNotificationsStore().notifyAttention({
        sessionId: next.id, name: next.name || next.terminal_title || 'Agent', reason: next.attention_reason ?? null, prompt: next.attention_prompt ?? null,
      }).catch(() => {})
  }

  function handleSessionKilled(p: { session_id: string }) {
    const id = p.session_id
    recentlyKilled.set(id, Date.now())
    sessions.value = sessions.value.filter((s) => s.id !== id)
    const drop = (r: typeof agentAuthRequired) => {
      if (!(id in r.value)) return
      const next = { ...r.value }
      delete next[id]
      r.value = next
    }
    drop(agentAuthRequired)
    if (id in sdkCompletions.value) {
      const next = { ...sdkCompletions.value }
      delete next[id]
      sdkCompletions.value = next
    }
    forget(id)
    for (const [rid, w] of [...resizeWaiters])
      if (w.sessionId === id) {
        clearTimeout(w.timer)
        resizeWaiters.delete(rid)
        w.reject(new Error('PTY resize cancelled because the session ended'))
      }
  }

  function handleSessionCompleted(sessionId: string, exitCode: number | null) {
    sdkCompletions.value = { ...sdkCompletions.value, [sessionId]: { exitCode, at: Date.now() } }
    const s = sessions.value.find((x) => x.id === sessionId)
    if (!s || s.mode === 'sdk') return
    endedSessions.value = { ...endedSessions.value, [sessionId]: { ...s, exit_code: exitCode } }
    recentlyKilled.set(sessionId, Date.now())
    sessions.value = sessions.value.filter((x) => x.id !== sessionId)
    if (currentSessionId.value === sessionId) attached.value = false
  }
  function dropEnded(id: string): boolean {
    if (!(id in endedSessions.value)) return false
    const next = { ...endedSessions.value }
    delete next[id]
    endedSessions.value = next
    forget(id)
    return true
  }
  function handleAttached(p: { session_id: string }) {
    currentSessionId.value = p.session_id
    attached.value = true
  }
  function handleDetached() {
    attached.value = false
  }
  function patch(id: string, fields: Partial<SessionInfo>) {
    const i = sessions.value.findIndex((x) => x.id === id)
    if (i >= 0) sessions.value.splice(i, 1, { ...sessions.value[i], ...fields })
  }
  function handleSessionTagsUpdated(p: { session_id: string; tags: string[] }) {
    patch(p.session_id, { tags: p.tags ?? [] })
  }
  function handleSessionClaimed(p: { session_id: string; claimed_by: string | null; claim_id: string | null }) {
    if (p.claim_id) claimHolders.set(p.session_id, p.claim_id)
    patch(p.session_id, { claimed_by: p.claimed_by, claim_id: p.claim_id })
  }
  function setEntry(r: typeof agentAuthRequired, id: string, value: unknown | null) {
    const next = { ...r.value }
    if (value === null) delete next[id]
    else next[id] = value
    r.value = next
  }
  const handleAgentAuthRequired = (p: { session_id: string }) => setEntry(agentAuthRequired, p.session_id, p)
  const dismissAgentAuthRequired = (id: string) => setEntry(agentAuthRequired, id, null)
  const handleAgentLoginPrompt = (p: { session_id: string }) => setEntry(agentLoginPrompts, p.session_id, p)
  const clearAgentLoginPrompt = (id: string) => setEntry(agentLoginPrompts, id, null)
  const handleAgentLoginCompleted = (p: { session_id: string }) => setEntry(agentLoginResults, p.session_id, p)
  const clearAgentLoginResult = (id: string) => setEntry(agentLoginResults, id, null)

  function clearError() {
    lastError.value = null
  }
  function handleError(message: string) {
    if (isIgnorableDaemonError(message)) return
    lastError.value = message
  }

  function refreshSessions(): Promise<void> {
    if (refreshing) return refreshing
    refreshing = invoke<void>('list_sessions')
      .catch(() => {})
      .finally(() => (refreshing = null)) as Promise<void>
    return refreshing
  }

  async function createSession(
    workingDir: string, mode: string, name?: string | null, args?: string[] | null, command?: string | null,
    projectId?: string | null, nodeId?: string | null, cols?: number | null, rows?: number | null,
    runAsUser?: string | null, options: { provider?: string; resumeId?: string; hidden?: boolean; tags?: string[] } = {},
  ): Promise<string> {
    clearError()
    const id = await invoke<string>('new_session', {
      workingDir, mode, name: name ?? null, arguments: args ?? null, command: command ?? null,
      projectId: projectId ?? null, runAsUser: runAsUser ?? null, nodeId: nodeId ?? null, cols: cols ?? null,
      rows: rows ?? null, provider: options.provider ?? null, resumeId: options.resumeId ?? null,
      hidden: options.hidden ?? null, tags: options.tags ?? null,
    })
    recentLocal = [{ id, savedAt: Date.now() }, ...recentLocal.filter((e) => e.id !== id)].slice(0, RECENT_LOCAL_MAX)
    writeRecentLocal(recentLocal)
    creationWindows.set(id, Date.now())
    return id
  }

  // The command returns once the request is queued; the daemon's answer is
  // the created session or its refusal ("no process … is running").
  const adoptSession = (pid: number, name?: string | null, workingDir?: string | null) =>
    sendAndAwait('session-created', (p: { session?: SessionInfo }) => p.session?.adopted_pid === pid,
      () => invoke('adopt_session', { pid, name: name ?? null, workingDir: workingDir ?? null }))
  const findClaudeProcesses = () => invoke<{ pid: number; working_dir: string; cmdline: string }[]>('find_claude_processes')

  function isSessionNodeOffline(id: string): boolean {
    return useClusterStore().isNodeOffline(findSession(id)?.node_id)
  }

  async function attachTo(id: string) {
    if (isSessionNodeOffline(id)) throw new Error('The node that owns this session is offline')
    // As a resume: a terminal restored from its cache goes on right after
    // what it shows, and a resume already running is shared, so the daemon
    // replays the frames after that point once.
    if (!stream.subscribedSessions.value.has(id)) await stream.resumeOutput(id)
    await invoke('attach_session', { sessionId: id })
  }

  async function detach() {
    const id = currentSessionId.value
    try {
      if (id) await invoke('detach_session', { sessionId: id })
    } finally {
      currentSessionId.value = null
      attached.value = false
    }
  }

  const openSession = (id: string) => invoke('open_session', { sessionId: id })
  const closeSession = (id: string) => invoke('close_session', { sessionId: id })

  async function sendInput(id: string, text: string) {
    await invoke('send_input', { sessionId: id, input: text })
    useCommandUsageStore().trackPromptSubmission(findSession(id)?.project_id, text)
  }

  function sendPtyInput(id: string, data: string): Promise<void> {
    if (!data) return Promise.resolve()
    if (data.length >= SIGNIFICANT_INPUT_CHARS || /[\r\n]/.test(data))
      log.info('pty-input', 'queueing significant PTY input', { bytes: data.length, newline: /[\r\n]/.test(data), session_id: id })
    let q = inputQueues.get(id)
    if (!q) inputQueues.set(id, (q = { pending: '', flushing: null }))
    q.pending += data
    if (q.flushing) return q.flushing
    const queue = q
    queue.flushing = (async () => {
      const started = Date.now()
      let sent = 0
      let chunks = 0
      while (queue.pending.length) {
        const [chunk] = splitPtyInput(queue.pending)
        queue.pending = queue.pending.slice(chunk.length)
        try {
          await invoke('send_pty_input', { sessionId: id, data: chunk })
          sent += chunk.length
          chunks++
          useCommandUsageStore().trackTerminalInput(id, findSession(id)?.project_id, chunk)
        } catch (e) {
          console.warn('send_pty_input failed', e)
          log.warn('pty-input', 'send_pty_input invoke failed', { bytes: chunk.length, error: String(e), session_id: id })
        }
      }
      const ms = Date.now() - started
      if (chunks > 1 || sent >= SIGNIFICANT_INPUT_CHARS || ms >= 80)
        log.debug('pty-input', 'flushed PTY input queue', { duration_ms: ms, remaining_bytes: queue.pending.length, sent_bytes: sent, sent_chunks: chunks, session_id: id })
      queue.flushing = null
    })()
    return queue.flushing
  }

  async function saveSessionFile(id: string, filename: string, bytes: Uint8Array): Promise<string> {
    let bin = ''
    for (let i = 0; i < bytes.length; i += 32768) bin += String.fromCharCode(...bytes.subarray(i, i + 32768))
    return invoke<string>('save_session_file', { sessionId: id, filename, dataBase64: btoa(bin) })
  }
  const saveSessionHostFile = (id: string, hostPath: string) => invoke<string>('save_session_host_file', { sessionId: id, hostPath })

  function killSession(id: string) {
    // An ended terminal is gone on the daemon already: closing it only lets go of its output.
    if (dropEnded(id) || killPending.value.has(id)) return
    killPending.value = new Set([...killPending.value, id])
    reapers.set(id, setTimeout(() => {
      reapers.delete(id)
      if (!findSession(id)) return
      invoke('kill_session', { sessionId: id }).catch(() => {})
      handleSessionKilled({ session_id: id })
    }, KILL_REAPER_MS))
    invoke('kill_session', { sessionId: id })
      .then(() => recentlyKilled.set(id, Date.now()))
      .catch((e) => log.warn('session-stream', 'kill_session failed; reaper will enforce close', { error: String(e), session_id: id }))
  }

  const renameSession = (id: string, name: string) => invoke('rename_session', { sessionId: id, name })
  const tagSession = (id: string, tags: string[]) => invoke('tag_session', { sessionId: id, tags })

  function claimSession(id: string, force = false) {
    return invoke('claim_session', { sessionId: id, force, reclaimConnectionIds: [...useConnectionStore().priorConnectionIds] })
  }

  function canAutoReclaim(s: SessionInfo | null | undefined, claimNeverOwned = true): boolean {
    if (!s) return false
    const conn = useConnectionStore()
    const mine = (id: string | null | undefined) => !!id && (id === conn.connectionId || conn.priorConnectionIds.has(id))
    if (s.claim_id) return mine(s.claim_id)
    if (claimNeverOwned || recentLocal.some((e) => e.id === s.id)) return true
    return mine(claimHolders.get(s.id))
  }

  function claimState(id: string): 'stop' | 'claimed' | 'retry' {
    const conn = useConnectionStore()
    const s = findSession(id)
    if (!conn.connected || !conn.connectionId || !s || isSessionNodeOffline(id)) return 'stop'
    if (s.claim_id === conn.connectionId) return 'claimed'
    return canAutoReclaim(s) ? 'retry' : 'stop'
  }

  function autoClaimSession(id: string): Promise<boolean> {
    const running = autoClaims.get(id)
    if (running) return running
    const p = (async () => {
      for (let i = 0; i < AUTO_CLAIM_ATTEMPTS; i++) {
        let st = claimState(id)
        if (st !== 'retry') return st === 'claimed'
        await claimSession(id, false).catch(() => {})
        st = claimState(id)
        if (st !== 'retry') return st === 'claimed'
        await wait(AUTO_CLAIM_WAIT_MS)
      }
      return claimState(id) === 'claimed'
    })().finally(() => autoClaims.delete(id))
    autoClaims.set(id, p)
    return p
  }

  async function recoverCurrentSession() {
    const s = currentSession.value
    if (!s) return
    if (isSessionNodeOffline(s.id)) {
      log.info('session-recovery', 'skipping recovery; owner node is offline', { session_id: s.id })
      return
    }
    const safe = canAutoReclaim(s, !isCoarsePointer())
    log.info('session-recovery', 'recovering current session', {
      claim_id: s.claim_id ?? null, current_connection_id: useConnectionStore().connectionId, safe_to_reclaim: safe, session_id: s.id,
    })
    await Promise.allSettled([
      stream.resumeOutput(s.id),
      invoke('attach_session', { sessionId: s.id }),
      ...(safe ? [claimSession(s.id, false)] : []),
    ])
  }

  function markSticky(id: string) {
    if (!stickySessions.value.has(id)) stickySessions.value = new Set([...stickySessions.value, id])
  }

  function removeSessionsForProject(projectId: string) {
    const gone = sessions.value.filter((s) => s.project_id === projectId).map((s) => s.id)
    sessions.value = sessions.value.filter((s) => s.project_id !== projectId)
    for (const id of gone) forget(id)
  }

  function exportText(id: string): { text: string; filename: string } | null {
    const s = findSession(id)
    if (!s) return null
    const name = s.name || id.slice(0, 8)
    const lines = ['Vesk Session Export', '='.repeat(19), `Name:    ${name}`, `Created: ${s.created_at ?? ''}`, `Dir:     ${s.working_dir ?? ''}`]
    if (s.model) lines.push(`Model:   ${s.model}`)
    lines.push('', '--- Output ---', stream.bufferOf(id).join('\n'))
    const date = s.created_at ? new Date(s.created_at).toISOString().slice(0, 10) : ''
    return { text: lines.join('\n'), filename: `vesk-session-${name.replace(/[^A-Za-z0-9_-]/g, '_')}-${date}.txt` }
  }

  function exportSession(id: string) {
    const out = exportText(id)
    if (!out) return
    const a = document.createElement('a')
    a.href = URL.createObjectURL(new Blob([out.text], { type: 'text/plain' }))
    a.download = out.filename
    a.click()
    setTimeout(() => URL.revokeObjectURL(a.href), 1000)
  }

  function clearAllSessions() {
    const pending = stream.resetForDisconnect()
    log.warn('session-stream', 'connection lost; resetting session bookkeeping', {
      current_session_id: currentSessionId.value, in_flight_history: pending, subscribed: sessions.value.length,
    })
    sessions.value = []
    titleCarry.clear()
    creationWindows.clear()
    missingCounts.clear()
    for (const id of inputQueues.keys()) useCommandUsageStore().clearSessionTracker(id)
    for (const [rid, w] of [...resizeWaiters]) {
      clearTimeout(w.timer)
      resizeWaiters.delete(rid)
      w.reject(new Error('PTY resize cancelled by disconnect'))
    }
    attached.value = false
    sessionListSynced.value = false
  }

  function scanTitle(id: string, data: string) {
    const s = findSession(id)
    if (!s || (s.mode !== 'pty' && s.mode !== 'adopted')) return
    const { title, carry } = scanTitles(titleCarry.get(id) ?? '', data)
    if (carry) titleCarry.set(id, carry)
    else titleCarry.delete(id)
    const ws = useWorkspaceStore()
    if (title) ws.setTerminalTitle(id, title)
    else if (ws.terminalTitles[id] && looksLikePrompt(ws.terminalTitles[id])) ws.setTerminalTitle(id, null)
  }

  // Resize acknowledgements (the terminal's resize module drives these).
  function resizePty(id: string, rows: number, cols: number): Promise<unknown> {
    const requestId = crypto.randomUUID()
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        resizeWaiters.delete(requestId)
        reject(new Error(`PTY resize acknowledgement timed out for ${id}`))
      }, RESIZE_ACK_TIMEOUT_MS)
      resizeWaiters.set(requestId, { sessionId: id, resolve, reject, timer })
      invoke('resize_pty', { sessionId: id, requestId, rows, cols }).catch((e) => {
        clearTimeout(timer)
        resizeWaiters.delete(requestId)
        reject(e)
      })
    })
  }

  function handlePtyResizeResult(p: { request_id: string; status: string; message?: string }) {
    const w = resizeWaiters.get(p.request_id)
    if (!w) return
    clearTimeout(w.timer)
    resizeWaiters.delete(p.request_id)
    if (p.status === 'applied' || p.status === 'unchanged') w.resolve(p)
    else w.reject(new Error(p.message || `PTY resize was ${p.status}`))
  }

  // A boundary names the first frame laid out at the new size, and it may
  // overtake frames still on their way: it raises no applied number, or
  // those frames would be dropped as applied, and a resume or the cache
  // would skip them.
  function handlePtyResizeBoundary(p: ResizeBoundary) {
    patch(p.session_id, { pty_cols: p.cols, pty_rows: p.rows })
    ptyResizeBus.emit(p.session_id, p)
  }

  return {
    sessions, currentSessionId, attached, lastError, isClaudeNotInstalled, agentAuthRequired, agentLoginPrompts,
    agentLoginResults, sdkCompletions, endedSessions, stickySessions, sessionListSynced, killPending, ptyResizeBus,
    currentSession, currentOutput, visibleSessions, nonTeamVisibleSessions, allSessions, allNonTeamSessions,
    visibleSessionCountByProjectRoot,
    outputBuffers: stream.outputBuffers, subscribedSessions: stream.subscribedSessions, liveBuffers: stream.liveBuffers,
    loadingHistorySessions: stream.loadingHistorySessions, historyRttMs: stream.historyRttMs,
    historyPaging: stream.historyPaging, loadingOlderHistory: stream.loadingOlderHistory,
    ptyBus: stream.ptyBus, historyBus: stream.historyBus, historyPageBus: stream.historyPageBus,
    appliedSeq: stream.appliedSeq, noteAppliedSeq: stream.noteAppliedSeq, handleOutput: stream.handleOutput,
    subscribeOutput: stream.subscribeOutput, resumeOutput: stream.resumeOutput, unsubscribeOutput: stream.unsubscribeOutput,
    handleResyncRequired: stream.handleResyncRequired, getSessionHistory: stream.getSessionHistory,
    handleSessionHistory: stream.handleSessionHistory, fetchHistoryPage: stream.fetchHistoryPage,
    handleSessionHistoryPage: stream.handleSessionHistoryPage, setHistoryPaging: stream.setPaging,
    bufferOf: stream.bufferOf, flushOutputPublish: stream.flushPublish,
    findSession, setResumeGate, refreshSessions, createSession, adoptSession, findClaudeProcesses, isSessionNodeOffline, attachTo,
    detach, openSession, closeSession, sendInput, sendPtyInput, saveSessionFile, saveSessionHostFile, killSession,
    renameSession, tagSession, claimSession, canAutoReclaim, autoClaimSession, recoverCurrentSession,
    isSessionCreationPending, markSticky, clearError, handleError, removeSessionsForProject, exportText, exportSession,
    clearAllSessions, handleSessionList, handleSessionCreated, handleSessionUpdated, handleSessionKilled,
    handleSessionCompleted, handleAttached, handleDetached, handleSessionTagsUpdated, handleSessionClaimed,
    handleAgentAuthRequired, dismissAgentAuthRequired, handleAgentLoginPrompt, clearAgentLoginPrompt,
    handleAgentLoginCompleted, clearAgentLoginResult, resizePty, handlePtyResizeResult, handlePtyResizeBoundary,
  }
})

// A deleted project takes its sessions with it.
pageBus.on('project-deleted', ({ projectId }) => useSessionsStore().removeSessionsForProject(projectId))
