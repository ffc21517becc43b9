// The output half of the sessions store: subscriptions, numbered frames,
// history snapshots merged with live frames, and older history pages.
import { markRaw, ref, shallowRef, type Ref } from 'vue'
import { invoke } from '../../bridge'
import { log } from '../../lib/diagnostics'
import { KeyedBus } from '../../lib/keyedBus'
import type { SessionInfo } from '../../stores/types'

export const PTY_BUFFER_CHUNKS = 10_000
// Besides the chunk count, a terminal's buffer and replay ring are bounded
// by characters: with large frames 10000 chunks would keep a whole 50 MB
// cat, far more than the emulator's scrollback can show.
export const PTY_BUFFER_CHARS = 4 * 1024 * 1024
export const REPLAY_RING_CHARS = 16 * 1024 * 1024
export const LINE_BUFFER_LINES = 5_000
export const REPLAY_RING_FRAMES = 2048
export const PAGE_MAX_ROWS = 1500
export const TAIL_ROWS_TOUCH = 600
export const TAIL_ROWS_DESKTOP = 3000
const MIN_STALE_MS = 2500
const MIN_REPLY_TIMEOUT_MS = 12_000
const MAX_ATTEMPTS = 3
const RETRY_BACKOFF_MS = 1200
const VIEW_COALESCE_MS = 16

export interface HistoryPaging {
  generation: number
  startRow: number
  totalRows: number
}

export interface HistorySignal {
  replaced: boolean
  last_seq: number
}

export interface HistoryPage {
  lines: string[]
  start_row: number
  total_rows: number
  generation: number
}

interface InFlight {
  promise: Promise<void>
  resolve: () => void
  reject: (e: unknown) => void
  timer: ReturnType<typeof setTimeout> | null
  startedAt: number
}

export interface StreamDeps {
  findSession(id: string): SessionInfo | undefined
  localNodeId(): string | null
  isTouch(): boolean
  onPtyChunk(id: string, data: string): void
  /** Resolves once a terminal showing the session has read its cached contents. */
  beforeResume(id: string): Promise<void>
}

/** A session's buffer: chunks (or lines) with their total length kept. */
export class Chunks {
  chunks: string[]
  chars: number
  constructor(chunks: string[] = []) {
    this.chunks = chunks
    this.chars = chunks.reduce((n, c) => n + c.length, 0)
  }
  push(c: string) {
    this.chunks.push(c)
    this.chars += c.length
  }
  /**
   * Bounds a terminal buffer by chunks and characters: the oldest chunks
   * go, and the first one left loses its partial first line. True when
   * anything was cut (the buffer is no longer a complete tail).
   */
  trimTerminal(maxChunks = PTY_BUFFER_CHUNKS, maxChars = PTY_BUFFER_CHARS): boolean {
    let drop = Math.max(0, this.chunks.length - maxChunks)
    let chars = this.chars
    for (let i = 0; i < drop; i++) chars -= this.chunks[i].length
    // The newest chunk always stays, however large.
    while (chars > maxChars && drop < this.chunks.length - 1) chars -= this.chunks[drop++].length
    if (!drop) return false
    this.chunks.splice(0, drop)
    const first = this.chunks[0]
    const nl = first.indexOf('\n')
    this.chunks[0] = nl >= 0 ? first.slice(nl + 1) : ''
    this.chars = chars - (first.length - this.chunks[0].length)
    return true
  }
  trimLines(maxLines: number) {
    if (this.chunks.length <= maxLines) return
    for (const l of this.chunks.splice(0, this.chunks.length - maxLines)) this.chars -= l.length
  }
}

/** The last numbered frames, bounded by count and characters. */
class Ring {
  private frames: { seq: number; data: string }[] = []
  private head = 0
  private chars = 0
  push(seq: number, data: string) {
    this.frames.push({ seq, data })
    this.chars += data.length
    while (this.frames.length - this.head > 1 && (this.frames.length - this.head > REPLAY_RING_FRAMES || this.chars > REPLAY_RING_CHARS))
      this.chars -= this.frames[this.head++].data.length
    // Compacts now and then rather than shifting on every frame.
    if (this.head > REPLAY_RING_FRAMES) {
      this.frames = this.frames.slice(this.head)
      this.head = 0
    }
  }
  after(seq: number): { seq: number; data: string }[] {
    const out = []
    for (let i = this.head; i < this.frames.length; i++) if (this.frames[i].seq > seq) out.push(this.frames[i])
    return out
  }
}

const isTerminalMode = (s?: SessionInfo) => !!s && (s.mode === 'pty' || s.mode === 'adopted')

/**
 * History rows as terminal text: a row that comes without its line ending
 * gets "\r\n", so rows written one after another stay on lines of their
 * own. `openLast` leaves the last row open (the snapshot's cursor line).
 */
export function withLineEnds(lines: string[], openLast: boolean): string[] {
  return lines.map((l, i) => (l.endsWith('\n') || (openLast && i === lines.length - 1) ? l : l + '\r\n'))
}

export function createStream(deps: StreamDeps) {
  // Shallow: the chunks are plain strings; only a new record is a change.
  const outputBuffers = shallowRef<Record<string, string[]>>({})
  const subscribedSessions = ref<Set<string>>(new Set())
  const liveBuffers = ref<Set<string>>(new Set())
  const loadingHistorySessions = ref<Set<string>>(new Set())
  const historyRttMs = ref<number | null>(null)
  const historyPaging = ref<Record<string, HistoryPaging>>({})
  const loadingOlderHistory = ref<Set<string>>(new Set())
  const ptyBus = new KeyedBus<{ data: string; seq: number }>()
  const historyBus = new KeyedBus<HistorySignal>()
  const historyPageBus = new KeyedBus<HistoryPage>()

  // Not reactive: the hot path of every frame.
  const buffers = new Map<string, Chunks>()
  const applied = new Map<string, number>()
  const cutoffs = new Map<string, number>()
  const rings = new Map<string, Ring>()
  const inFlight = new Map<string, InFlight>()
  const accumulation = new Map<string, string[]>()
  const pageTimers = new Map<string, ReturnType<typeof setTimeout>>()
  let publishTimer: ReturnType<typeof setTimeout> | null = null
  const dirty = new Set<string>()

  function setAdd(r: Ref<Set<string>>, id: string) {
    if (r.value.has(id)) return
    const next = new Set(r.value)
    next.add(id)
    r.value = next
  }
  function setDel(r: Ref<Set<string>>, id: string) {
    if (!r.value.has(id)) return
    const next = new Set(r.value)
    next.delete(id)
    r.value = next
  }

  function publish(id: string, now: boolean) {
    dirty.add(id)
    if (now) return flushPublish()
    if (!publishTimer) publishTimer = setTimeout(flushPublish, VIEW_COALESCE_MS)
  }
  function flushPublish() {
    if (publishTimer) clearTimeout(publishTimer)
    publishTimer = null
    if (!dirty.size) return
    const next = { ...outputBuffers.value }
    for (const id of dirty) {
      const b = buffers.get(id)
      if (b) next[id] = markRaw(b.chunks.slice())
      else delete next[id]
    }
    dirty.clear()
    outputBuffers.value = next
  }

  const replyTimeout = () => Math.max(MIN_REPLY_TIMEOUT_MS, 8 * (historyRttMs.value ?? 0))
  const staleThreshold = () => Math.max(MIN_STALE_MS, 4 * (historyRttMs.value ?? 0))

  function appliedSeq(id: string): number {
    return applied.get(id) ?? 0
  }
  function noteAppliedSeq(id: string, seq: number) {
    if (!(seq > 0)) return
    if (seq > appliedSeq(id)) applied.set(id, seq)
  }

  function handleOutput(p: { session_id: string; seq: number; data: string }) {
    const id = p.session_id
    const seq = p.seq ?? 0
    const cutoff = cutoffs.get(id) ?? 0
    if (seq > 0 && seq <= cutoff) {
      log.debug('session-stream', 'dropped duplicate Output covered by history snapshot', { cutoff, seq, session_id: id })
      return
    }
    // Two subscriptions that overlap (a resume while frames are in flight)
    // replay frames already applied; each numbered frame is written once.
    if (seq > 0 && seq <= appliedSeq(id)) {
      log.debug('session-stream', 'dropped Output frame already applied', { applied: appliedSeq(id), seq, session_id: id })
      return
    }
    noteAppliedSeq(id, seq)
    const s = deps.findSession(id)
    if (s && isTerminalMode(s)) {
      if (seq > 0) {
        let ring = rings.get(id)
        if (!ring) rings.set(id, (ring = new Ring()))
        ring.push(seq, p.data)
      }
      ptyBus.emit(id, { data: p.data, seq })
      deps.onPtyChunk(id, p.data)
      let buf = buffers.get(id)
      if (!buf) buffers.set(id, (buf = new Chunks()))
      buf.push(p.data)
      if (buf.trimTerminal()) setDel(liveBuffers, id)
      publish(id, false)
    } else {
      let buf = buffers.get(id)
      if (!buf) buffers.set(id, (buf = new Chunks()))
      for (const line of p.data.split('\n')) buf.push(line)
      buf.trimLines(LINE_BUFFER_LINES)
      publish(id, true)
    }
  }

  async function subscribeOutput(id: string, force = false, fromSeq?: number | null) {
    if (!force && subscribedSessions.value.has(id)) {
      log.debug('session-stream', 'subscribeOutput short-circuited', { session_id: id })
      return
    }
    await invoke('subscribe_output', { sessionId: id, fromSeq: fromSeq ?? null })
    setAdd(subscribedSessions, id)
    log.debug('session-stream', 'subscribeOutput invoked', { force, fromSeq: fromSeq ?? null, count: subscribedSessions.value.size })
  }

  // One resume per session at a time: two would make the daemon replay twice.
  const resuming = new Map<string, Promise<void>>()
  function resumeOutput(id: string): Promise<void> {
    const running = resuming.get(id)
    if (running) return running
    const p = (async () => {
      await deps.beforeResume(id)
      const seq = appliedSeq(id)
      if (seq > 0) return subscribeOutput(id, true, seq)
      await subscribeOutput(id, true)
      await getSessionHistory(id)
    })().finally(() => resuming.delete(id))
    resuming.set(id, p)
    return p
  }

  async function unsubscribeOutput(id: string) {
    if (!subscribedSessions.value.has(id)) return
    await invoke('unsubscribe_output', { sessionId: id })
    setDel(subscribedSessions, id)
  }

  function handleResyncRequired(p: { session_id: string; last_seq: number }) {
    log.warn('session-history', 'daemon requested resync; gap predates ring', p)
    const id = p.session_id
    // The daemon's stream ends below what the page applied: its numbering
    // started again (a daemon that came back without its saved output). The
    // old number would drop every new frame as applied, and the ring's old
    // frames would be replayed onto the new snapshot.
    if ((p.last_seq ?? 0) < appliedSeq(id)) {
      log.info('session-stream', 'output numbering started again; forgetting the applied number', { applied: appliedSeq(id), last_seq: p.last_seq, session_id: id })
      applied.delete(id)
      cutoffs.delete(id)
      rings.delete(id)
    }
    setDel(liveBuffers, id)
    // A follower that fell behind (or had too much to replay) has lost its
    // subscription: without a new one no output would come. Subscribing
    // first lets the snapshot after it cover every frame the new
    // subscription does not bring.
    const resubscribe = subscribedSessions.value.has(id) || resuming.has(id) ? subscribeOutput(id, true).catch(() => {}) : Promise.resolve()
    resubscribe.then(() => getSessionHistory(id).catch(() => {}))
  }

  function abandon(id: string, text: string) {
    const req = inFlight.get(id)
    if (!req) return
    if (req.timer) clearTimeout(req.timer)
    inFlight.delete(id)
    accumulation.delete(id)
    setDel(loadingHistorySessions, id)
    log.warn('session-history', text, { session_id: id })
    req.reject(new Error(text))
  }

  function retryAllowed(id: string, attempt: number): boolean {
    const s = deps.findSession(id)
    const local = deps.localNodeId()
    return attempt + 1 < MAX_ATTEMPTS && !!s && !!s.node_id && s.node_id !== local && !liveBuffers.value.has(id)
  }

  function armTimer(id: string, attempt: number, limit?: number | null) {
    const req = inFlight.get(id)
    if (!req) return
    if (req.timer) clearTimeout(req.timer)
    req.timer = setTimeout(() => {
      abandon(id, 'session history request timed out; clearing spinner')
      if (retryAllowed(id, attempt)) {
        log.info('session-history', 'retrying history fetch after lost reply', { attempt, session_id: id })
        getSessionHistory(id, limit, attempt + 1).catch(() => {})
      }
    }, replyTimeout())
  }

  async function getSessionHistory(id: string, limit?: number | null, attempt = 0, force = false, noTail = false): Promise<void> {
    const existing = inFlight.get(id)
    if (existing) {
      if (force) abandon(id, 'forced history refetch; abandoning stale-width request')
      else if (Date.now() - existing.startedAt < staleThreshold()) return existing.promise
      else abandon(id, 'session history request stale; re-issuing fetch')
    }
    log.info('session-history', 'requesting session history', { limit: limit ?? null, session_id: id })
    let resolve!: () => void
    let reject!: (e: unknown) => void
    const promise = new Promise<void>((res, rej) => ((resolve = res), (reject = rej)))
    promise.catch(() => {})
    const req: InFlight = { promise, resolve, reject, timer: null, startedAt: Date.now() }
    accumulation.delete(id)
    setAdd(loadingHistorySessions, id)
    inFlight.set(id, req)
    armTimer(id, attempt, limit)
    const s = deps.findSession(id)
    const tailRows = limit == null && !noTail && isTerminalMode(s) ? (deps.isTouch() ? TAIL_ROWS_TOUCH : TAIL_ROWS_DESKTOP) : null
    try {
      await invoke('get_session_history', {
        sessionId: id,
        limit: limit ?? null,
        clientCols: s?.pty_cols && s.pty_cols > 0 ? s.pty_cols : null,
        tailRows,
      })
    } catch (e) {
      if (inFlight.get(id) === req) {
        if (req.timer) clearTimeout(req.timer)
        inFlight.delete(id)
        setDel(loadingHistorySessions, id)
        req.reject(e)
      }
      log.warn('session-history', 'get_session_history invoke failed', { error: String(e), limit: limit ?? null, session_id: id })
      if (retryAllowed(id, attempt)) {
        await new Promise((r) => setTimeout(r, RETRY_BACKOFF_MS * (attempt + 1)))
        if (retryAllowed(id, attempt)) {
          log.info('session-history', 'retrying blank remote history fetch', { attempt, session_id: id })
          return getSessionHistory(id, limit, attempt + 1, force, noTail)
        }
      }
      throw e
    }
    return promise
  }

  function handleSessionHistory(p: {
    session_id: string
    lines: string[]
    more: boolean
    last_seq: number
    generation?: number
    total_rows?: number
    start_row?: number
  }) {
    const id = p.session_id
    const req = inFlight.get(id)
    const first = !accumulation.has(id)
    const acc = accumulation.get(id) ?? []
    acc.push(...(p.lines ?? []))
    accumulation.set(id, acc)
    if (first && req) {
      const sample = Date.now() - req.startedAt
      historyRttMs.value = historyRttMs.value === null ? sample : 0.6 * historyRttMs.value + 0.4 * sample
    }
    if (req) armTimer(id, 0)
    if (p.more) return
    accumulation.delete(id)
    if (req?.timer) clearTimeout(req.timer)
    inFlight.delete(id)
    setDel(loadingHistorySessions, id)
    const s = deps.findSession(id)
    const cap = isTerminalMode(s) ? PTY_BUFFER_CHUNKS : LINE_BUFFER_LINES
    const existing = buffers.get(id)?.chunks ?? []
    if (!acc.length && existing.length) {
      log.warn('session-history', 'received empty history, keeping live buffer', { session_id: id })
      req?.resolve()
      return
    }
    const lastSeq = p.last_seq ?? 0
    const replay = lastSeq > 0 ? (rings.get(id)?.after(lastSeq) ?? []) : []
    const rows = isTerminalMode(s) ? withLineEnds(acc, true) : acc
    const all = [...rows, ...replay.map((f) => f.data)]
    // Rows cut from the front move the window's first row on by as many.
    const cut = Math.max(0, all.length - cap)
    const merged = new Chunks(all.slice(cut))
    // A snapshot is bounded by the daemon's tail rows; the byte bound only
    // cuts what live frames add to it later.
    buffers.set(id, merged)
    if (lastSeq > 0) {
      cutoffs.set(id, Math.max(cutoffs.get(id) ?? 0, lastSeq))
      noteAppliedSeq(id, lastSeq)
    }
    setAdd(liveBuffers, id)
    publish(id, true)
    log.info('session-history', 'applied session history snapshot', {
      sessionId: id, duration_ms: req ? Date.now() - req.startedAt : null, eventLines: acc.length,
      replayedFrames: replay.length, existingLines: existing.length, hadLiveContent: existing.length > 0,
      isPty: isTerminalMode(s),
    })
    req?.resolve()
    if (p.generation != null && p.start_row != null && p.total_rows != null && cut <= rows.length)
      historyPaging.value = { ...historyPaging.value, [id]: { generation: p.generation, startRow: p.start_row + cut, totalRows: p.total_rows } }
    else if (historyPaging.value[id]) {
      const next = { ...historyPaging.value }
      delete next[id]
      historyPaging.value = next
    }
    historyBus.emit(id, { replaced: existing.length > 0, last_seq: lastSeq })
  }

  async function fetchHistoryPage(id: string) {
    const paging = historyPaging.value[id]
    if (!paging || paging.startRow <= 0 || loadingOlderHistory.value.has(id)) return
    setAdd(loadingOlderHistory, id)
    pageTimers.set(id, setTimeout(() => clearPageMark(id), replyTimeout()))
    const s = deps.findSession(id)
    try {
      await invoke('get_session_history_page', {
        sessionId: id,
        clientCols: s?.pty_cols && s.pty_cols > 0 ? s.pty_cols : null,
        generation: paging.generation,
        beforeRow: paging.startRow,
        maxRows: PAGE_MAX_ROWS,
      })
    } catch (e) {
      clearPageMark(id)
      log.warn('session-history', 'get_session_history_page invoke failed', { error: String(e), session_id: id })
    }
  }

  function clearPageMark(id: string) {
    const t = pageTimers.get(id)
    if (t) clearTimeout(t)
    pageTimers.delete(id)
    setDel(loadingOlderHistory, id)
  }

  function handleSessionHistoryPage(p: { session_id: string; lines: string[]; stale: boolean; generation: number; start_row: number; total_rows: number }) {
    const id = p.session_id
    clearPageMark(id)
    if (p.stale) {
      log.info('session-history', 'history page stale; refetching tail', { session_id: id })
      const next = { ...historyPaging.value }
      delete next[id]
      historyPaging.value = next
      getSessionHistory(id, null, 0, true).catch(() => {})
      return
    }
    if (!p.lines?.length) return
    historyPaging.value = { ...historyPaging.value, [id]: { generation: p.generation, startRow: p.start_row, totalRows: p.total_rows } }
    const lines = isTerminalMode(deps.findSession(id)) ? withLineEnds(p.lines, false) : p.lines
    historyPageBus.emit(id, { lines, start_row: p.start_row, total_rows: p.total_rows, generation: p.generation })
  }

  /** The window pages are asked by (null: none, no page is asked for). */
  function setPaging(id: string, paging: HistoryPaging | null) {
    const next = { ...historyPaging.value }
    if (paging) next[id] = paging
    else delete next[id]
    historyPaging.value = next
  }

  /** Clean-up of a session that left the page. */
  function dropSession(id: string) {
    buffers.delete(id)
    dirty.add(id)
    flushPublish()
    cutoffs.delete(id)
    applied.delete(id)
    rings.delete(id)
    if (historyPaging.value[id]) {
      const next = { ...historyPaging.value }
      delete next[id]
      historyPaging.value = next
    }
    clearPageMark(id)
    setDel(subscribedSessions, id)
    setDel(liveBuffers, id)
  }

  /** On disconnect: buffers, applied numbers, rings and live marks stay. */
  function resetForDisconnect(): number {
    const n = inFlight.size
    for (const [id, req] of [...inFlight]) {
      if (req.timer) clearTimeout(req.timer)
      inFlight.delete(id)
      req.reject(new Error('session history request cancelled by disconnect'))
    }
    accumulation.clear()
    loadingHistorySessions.value = new Set()
    subscribedSessions.value = new Set()
    cutoffs.clear()
    return n
  }

  function bufferOf(id: string): string[] {
    return buffers.get(id)?.chunks ?? []
  }

  return {
    outputBuffers, subscribedSessions, liveBuffers, loadingHistorySessions, historyRttMs, historyPaging,
    loadingOlderHistory, ptyBus, historyBus, historyPageBus, appliedSeq, noteAppliedSeq, handleOutput,
    subscribeOutput, resumeOutput, unsubscribeOutput, handleResyncRequired, getSessionHistory,
    handleSessionHistory, fetchHistoryPage, handleSessionHistoryPage, setPaging, dropSession,
    resetForDisconnect, bufferOf, flushPublish,
  }
}
