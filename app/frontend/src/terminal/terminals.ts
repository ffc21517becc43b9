// The terminal module: one emulator per session, its first contents (live
// buffer, cache or snapshot), live output, replacements, input and parking.
import { Terminal } from '@xterm/xterm'
import { FitAddon } from '@xterm/addon-fit'
import { SearchAddon } from '@xterm/addon-search'
import { SerializeAddon } from '@xterm/addon-serialize'
import { Unicode11Addon } from '@xterm/addon-unicode11'
import { watch } from 'vue'
import { useSessionsStore } from '../features/sessions/store'
import { useConnectionStore } from '../features/connection/store'
import { useCommandUsageStore } from '../stores/commandUsage'
import { useTheme } from '../theme'
import { log } from '../lib/diagnostics'
import { isAndroid, isCoarsePointer, isIOS } from '../lib/platform'
import { copyToClipboard } from '../lib/shell'
import { entries, isAttached, type TerminalEntry } from './entry'
import { cacheGet, cacheSet, type CacheRecord } from './cache'
import { belowLimit, noteParsed, noteWritten } from './backlog'
import { createPacer } from './pacer'
import { setTakenGate } from '../bridge'
import { commandFromLine, decideKey, decodeOsc52, showsPrompt, tailLimit, TOUCH_TAIL_LINES } from './text'
import { fontSize, padding } from './settings'
import { terminalFont, terminalTheme } from './theme'
import { measureGlyphsAhead } from './glyphWidths'
import { skipEmptySelectionRedraws } from './selectionRedraw'
import { holdFloodFrames } from './floodFrames'
import * as resize from './resize'
import { isPhysicalKey } from './mirror'
import { installTextareaMirror } from './touchInput'
import { registerFilePathLinks } from './pathLinks'
import { canPrepend, insertRows, parseRows, reserveRows } from './prepend'
import { heldFrom, heldRows, holdRows } from './heldRows'
import { noteMove, placeOf, scrollIntent } from './userScroll'
import type { HistoryPage, HistoryPaging, HistorySignal } from '../features/sessions/stream'
import { useClusterStore } from '../features/cluster/store'
import { STANDALONE_NODE } from '../features/files/filesFs'

export { entries, isAttached }
export const PARK_DISPOSE_MS = 90_000
export const PARK_DISPOSE_TOUCH_MS = 15_000
export const CACHE_WRITE_DELAY_MS = 1000
// Serializing the contents for the cache is one task of the whole
// scrollback (about 90 ms for 10,000 rows in Chromium): it waits for the
// output to pause for CACHE_WRITE_DELAY_MS, so a flood is not stalled by a
// record that would be out of date at once; output that never pauses gets
// its record this long after it was due.
export const CACHE_WRITE_MAX_WAIT_MS = 30_000
export const CURSOR_IDLE_MS = 140
/** On an emulator's element while output comes: its cursor does not blink (styles.css). */
export const CURSOR_HELD_CLASS = 'cursor-held'
const PAGE_REQUEST_GAP_MS = 500
// Pages in a row that did not join before none is asked for again by itself.
const PAGES_MISSED_MAX = 3
const WHEEL_PIXELS_PER_KEY = 48
const READER_MAX_ROWS = 16

let parking: HTMLDivElement | null = null
function parkingElement(): HTMLDivElement {
  if (parking && document.body.contains(parking)) return parking
  parking = document.createElement('div')
  parking.style.cssText = 'position:fixed;left:-10000px;top:-10000px;width:1px;height:1px;overflow:hidden;visibility:hidden;pointer-events:none'
  document.body.appendChild(parking)
  return parking
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v))
const replayDebounce = () => {
  const rtt = useSessionsStore().historyRttMs
  return rtt === null ? 800 : clamp(1.8 * rtt, 400, 3000)
}
const replaceTimeout = () => {
  const rtt = useSessionsStore().historyRttMs
  return rtt === null ? 1500 : clamp(3 * rtt, 800, 5000)
}

function bufferText(id: string): { text: string; truncated: boolean } {
  const text = useSessionsStore().bufferOf(id).join('')
  return isCoarsePointer() ? tailLimit(text, TOUCH_TAIL_LINES) : { text, truncated: false }
}

/**
 * The store's buffer as the emulator's contents, with the history rows it
 * holds: the window of its snapshot, unless its first rows were cut.
 */
function bufferContents(id: string, paging: HistoryPaging | null = useSessionsStore().historyPaging[id] ?? null) {
  const b = bufferText(id)
  return { ...b, paging: b.truncated ? null : paging }
}

/** A snapshot's signal with the window it came with (pages move the store's). */
type Snapshot = HistorySignal & { paging: HistoryPaging | null }

/** A write of base contents or an older page; typed input waits for it. */
function trackedWrite(e: TerminalEntry, data: string, done?: () => void) {
  e.replayDepth++
  e.out.write(data, () => {
    e.replayDepth--
    done?.()
    if (e.replayDepth === 0 && !e.historyReplaceInFlight) {
      flushDeferredInput(e)
      applyPendingPages(e)
    }
  })
}

function writeQueued(e: TerminalEntry) {
  const q = e.queued.map((c) => c.data).join('')
  e.queued = []
  if (q) e.out.write(q)
}

function stopFlushTimer(e: TerminalEntry) {
  if (e.flushTimer) clearTimeout(e.flushTimer)
  e.flushTimer = null
}

function markBaseWritten(e: TerminalEntry) {
  writeQueued(e)
  e.scrollbackWritten = true
  if (e.autoFollow) e.term.scrollToBottom()
}

/**
 * Writes the base contents, then the output queued before them. The base
 * counts as written from here on: later output goes straight to the
 * emulator, behind it, and a snapshot replaces it rather than adding to it.
 */
function writeBase(e: TerminalEntry, text: string, done?: () => void) {
  e.scrollbackWritten = true
  stopFlushTimer(e)
  trackedWrite(e, text, () => {
    if (e.autoFollow) e.term.scrollToBottom()
    done?.()
  })
  writeQueued(e)
}

/** A live buffer holds everything since its snapshot, the queued output too. */
function writeLiveBuffer(e: TerminalEntry): boolean {
  const store = useSessionsStore()
  const id = e.sessionId
  if (!store.liveBuffers.has(id) || !store.bufferOf(id).length) return false
  const { text, truncated, paging } = bufferContents(id)
  e.queued = []
  holdRows(e, paging)
  writeBase(e, text)
  if (truncated) {
    log.info('terminal', 'live-buffer tail truncated; refetching collapsed snapshot', { session_id: id })
    requestSnapshot(e)
  }
  return true
}

function scheduleCacheWrite(e: TerminalEntry) {
  if (e.cacheTimer) return
  const due = Date.now() + CACHE_WRITE_DELAY_MS
  const run = () => {
    e.cacheTimer = null
    if (e.disposed || entries.get(e.sessionId) !== e) return
    if (e.historyReplaceInFlight || e.replayDepth > 0) {
      e.cacheTimer = setTimeout(run, CACHE_WRITE_DELAY_MS)
      return
    }
    const now = Date.now()
    const pause = e.lastOutputAt + CACHE_WRITE_DELAY_MS - now
    if (pause > 0 && now < due + CACHE_WRITE_MAX_WAIT_MS) {
      e.cacheTimer = setTimeout(run, Math.min(pause, due + CACHE_WRITE_MAX_WAIT_MS - now))
      return
    }
    // The contents serialized include the live frames written since the
    // snapshot, so the record names the last frame applied (never below the
    // snapshot's, and of the numbering in force): a restore then resumes
    // right after what it shows, with nothing twice.
    const store = useSessionsStore()
    const seq = store.appliedSeq(e.sessionId)
    e.out.write('', () => {
      if (e.disposed || entries.get(e.sessionId) !== e) return
      cacheSet(e.sessionId, e.serializeAddon.serialize(), seq, e.term.cols, heldRows(e) ?? undefined)
    })
  }
  e.cacheTimer = setTimeout(run, CACHE_WRITE_DELAY_MS)
}

function requestSnapshot(e: TerminalEntry) {
  useSessionsStore()
    .getSessionHistory(e.sessionId)
    .catch(() => {
      if (!e.scrollbackWritten) markBaseWritten(e)
    })
}

// A record read ahead of its terminal (the first screen's, while the first
// fresh connect waits out its minimum): the terminal's first read soon after
// takes it, as the database answers a read only after the page's busy
// start-up work. One that has come is taken in the terminal's own task.
export const READ_AHEAD_MS = 10_000
interface ReadAhead {
  at: number
  record: Promise<CacheRecord | null>
  got?: CacheRecord | null
}
const readAhead = new Map<string, ReadAhead>()

export function readCacheAhead(id: string) {
  if (readAhead.has(id)) return
  const ahead: ReadAhead = { at: Date.now(), record: cacheGet(id) }
  ahead.record.then((r) => (ahead.got = r), () => (ahead.got = null))
  readAhead.set(id, ahead)
}

/** The session's cached record: read ahead when it was and is recent, else read now. */
function readCache(id: string): CacheRecord | null | Promise<CacheRecord | null> {
  const ahead = readAhead.get(id)
  readAhead.delete(id)
  if (!ahead || Date.now() - ahead.at >= READ_AHEAD_MS) return cacheGet(id)
  return ahead.got !== undefined ? ahead.got : ahead.record
}

async function loadFirstContents(e: TerminalEntry) {
  e.choosingContents = true
  try {
    await chooseFirstContents(e)
  } finally {
    e.choosingContents = false
    if (!e.scrollbackWritten && e.queued.length) armFlush(e)
    e.markContentsLoaded()
    measureGlyphsOnce(e.term, e.sessionId)
  }
}

async function chooseFirstContents(e: TerminalEntry) {
  const store = useSessionsStore()
  const id = e.sessionId
  if (writeLiveBuffer(e)) return
  const s = store.findSession(id)
  const cols = s?.pty_cols && s.pty_cols > 0 ? s.pty_cols : e.term.cols
  // A record read ahead and come is taken in this task: the snapshot is
  // asked for before the terminal's slot is laid out.
  const read = readCache(id)
  const cached = read instanceof Promise ? await read : read
  if (e.disposed || e.scrollbackWritten) return
  // Output that came while the cache was read is in the store's buffer as
  // well as queued here: a buffer that is live now shows it once.
  if (writeLiveBuffer(e)) return
  if (cached && cached.cols === cols) {
    const snap = isCoarsePointer() ? tailLimit(cached.snapshot, TOUCH_TAIL_LINES) : { text: cached.snapshot, truncated: false }
    e.lastReplaySeq = cached.last_seq
    holdRows(e, snap.truncated ? null : (cached.paging ?? null))
    e.lastReplayCols = cached.cols
    // Frames the cached screen already shows are not written again.
    e.queued = e.queued.filter((c) => !(c.seq > 0 && c.seq <= cached.last_seq))
    await new Promise<void>((resolve) =>
      writeBase(e, snap.text, () => {
        // The cached number is where a resume goes on, but only while no
        // frame has been applied: frames since come from the daemon, whose
        // numbering may have started again below the cached one.
        if (store.appliedSeq(id) === 0) store.noteAppliedSeq(id, cached.last_seq)
        const held = heldRows(e)
        if (held && !store.historyPaging[id]) store.setHistoryPaging(id, held)
        log.info('terminal', 'restored terminal from cache', { last_seq: cached.last_seq, session_id: id })
        resolve()
        if (useConnectionStore().connected) requestSnapshot(e)
      }),
    )
    return
  }
  if (store.bufferOf(id).length) {
    // Not a complete tail (else it would be live): shown until the snapshot.
    e.queued = []
    holdRows(e, null)
    writeBase(e, bufferText(id).text)
  }
  if (useConnectionStore().connected) requestSnapshot(e)
}

function onLiveChunk(e: TerminalEntry, data: string, seq: number) {
  e.lastOutputAt = Date.now()
  if (e.inputEnabled) holdCursorBlink(e)
  if (e.scrollbackWritten && !e.historyReplaceInFlight) {
    writeLive(e, data)
    return
  }
  e.queued.push({ data, seq })
  if (!e.historyReplaceInFlight) armFlush(e)
}

/**
 * The cursor stops blinking while output comes and blinks again once none
 * has come for CURSOR_IDLE_MS. One timer for a run of output, not one per
 * chunk: it looks at the last output's time when it fires. The blink is
 * held by a class of the emulator's element, not its option: any option
 * change makes the DOM renderer write its whole style sheet again, which
 * restyled the page at the start and end of every run of output.
 */
function holdCursorBlink(e: TerminalEntry) {
  if (e.outputCursorIdleTimer) return
  e.container.classList.add(CURSOR_HELD_CLASS)
  const wait = (ms: number) => {
    e.outputCursorIdleTimer = setTimeout(() => {
      const left = e.lastOutputAt + CURSOR_IDLE_MS - Date.now()
      if (left > 0) return wait(left)
      e.outputCursorIdleTimer = null
      e.container.classList.remove(CURSOR_HELD_CLASS)
    }, ms)
  }
  wait(CURSOR_IDLE_MS)
}

/** Live output, counted in the page's parse backlog until the emulator has parsed it. */
function writeLive(e: TerminalEntry, data: string) {
  const n = data.length
  e.unparsed += n
  noteWritten(n)
  e.out.write(data, () => {
    if (e.disposed) return
    e.unparsed -= n
    noteParsed(n)
  })
}

/**
 * Without a snapshot in time, the output queued before any base is shown as
 * the base. Not while the first contents are chosen: they decide where the
 * queued output goes (after a cached screen, or within the buffer).
 */
function armFlush(e: TerminalEntry) {
  if (e.flushTimer) return
  e.flushTimer = setTimeout(() => {
    e.flushTimer = null
    if (e.scrollbackWritten || e.historyReplaceInFlight || e.choosingContents || e.disposed) return
    const q = e.queued.map((c) => c.data).join('')
    e.queued = []
    holdRows(e, null)
    writeBase(e, q)
  }, replayDebounce())
}

/**
 * Runs fn once the emulator has processed everything written so far. Never
 * sooner: a reset does not drop the writes still waiting in the emulator, so
 * they would land after it, on top of the replacement, and contents read
 * before them would miss them. Nothing is gained by not waiting either: the
 * replacement's own write waits behind them. A long wait is only logged.
 */
function afterDrain(e: TerminalEntry, fn: () => void) {
  const slow = setTimeout(() => {
    if (!e.disposed) log.warn('terminal', 'replacement waits for the emulator to finish earlier output', { session_id: e.sessionId })
  }, replaceTimeout())
  e.out.write('', () => {
    clearTimeout(slow)
    fn()
  })
}

function closeReplaceWindow(e: TerminalEntry, started: number, follow: boolean) {
  const deferred = e.queued.join('')
  log.debug('terminal', 'replace window closed', { duration_ms: Date.now() - started, deferred_bytes: deferred.length })
  e.historyReplaceInFlight = false
  e.term.refresh(0, e.term.rows - 1)
  writeQueued(e)
  flushDeferredInput(e)
  if (follow) requestAnimationFrame(() => e.term.scrollToBottom())
  const next = e.pendingHistory
  e.pendingHistory = null
  if (next && !e.disposed) onHistorySignal(e, next)
  applyPendingPages(e)
  syncStoreWindow(e)
}

/**
 * Puts a view the user was reading back on its row after its contents were
 * written anew. It is still the user's: the write moved it to the bottom,
 * which the emulator reported as a move of its own.
 */
function keepReading(e: TerminalEntry, line: number) {
  // Output meanwhile may fill the scrollback, which then drops its first
  // rows: the row read moves up by as many, and a marker on it follows it.
  const buf = e.term.buffer.active
  const marker = e.term.registerMarker(line - (buf.baseY + buf.cursorY))
  const row = () => (marker && !marker.isDisposed ? marker.line : line)
  const place = () => {
    e.term.scrollToLine(row())
    const b = e.term.buffer.active
    e.intent.userScrolled = b.viewportY < b.baseY
  }
  place()
  // The viewport element catches up with the reset a frame late: the
  // scroll event of its shrinking while the contents were written comes
  // now and takes the view near the top. It is put back on its row, unless
  // the user moved it since or an older page went in before it.
  const held = heldRows(e)
  let frames = 2
  const check = () => {
    if (e.disposed || e.intent.gesture || e.intent.held || e.historyReplaceInFlight || heldRows(e) !== held) return marker?.dispose()
    if (e.term.buffer.active.viewportY !== row()) place()
    if (--frames > 0) requestAnimationFrame(check)
    else marker?.dispose()
  }
  requestAnimationFrame(check)
}

/**
 * The viewport element catches up with a reset a frame late: the scroll
 * event of its shrinking takes the view near the top, and is no reader's
 * wish for older rows. From the reset until two frames after the contents
 * are written again, only a gesture's moves ask for them.
 */
function markRewritten(e: TerminalEntry) {
  e.rewritten = true
  e.rewrites++
}

function settleRewritten(e: TerminalEntry) {
  const rewrite = e.rewrites
  let frames = 2
  const tick = () => {
    if (e.rewrites !== rewrite) return
    if (--frames > 0) return void requestAnimationFrame(tick)
    e.rewritten = false
  }
  requestAnimationFrame(tick)
}

/**
 * A gesture of the user's that may scroll the view. The scroll it causes
 * may come as the viewport element's event, which runs before the frames
 * after it: moves until the second frame after the gesture are the user's.
 */
function markGesture(e: TerminalEntry) {
  e.intent.gesture = true
  if (e.gestureFrame !== null) cancelAnimationFrame(e.gestureFrame)
  e.gestureFrame = requestAnimationFrame(() => {
    e.gestureFrame = requestAnimationFrame(() => {
      e.gestureFrame = null
      e.intent.gesture = false
    })
  })
}

/**
 * A pointer held on the terminal (its scroll bar, a selection's drag)
 * scrolls as the user's until let go; so does a finger the browser pans
 * the viewport with (it cancels the pointer first).
 */
function installPointerHold(e: TerminalEntry) {
  const touchMove = () => markGesture(e)
  const release = () => {
    window.removeEventListener('pointerup', release, true)
    window.removeEventListener('pointercancel', release, true)
    e.intent.held = false
    markGesture(e)
  }
  const press = () => {
    if (e.intent.held) return
    e.intent.held = true
    window.addEventListener('pointerup', release, true)
    window.addEventListener('pointercancel', release, true)
  }
  e.container.addEventListener('pointerdown', press, true)
  e.container.addEventListener('touchmove', touchMove, { capture: true, passive: true })
  e.disposers.push(() => {
    e.container.removeEventListener('pointerdown', press, true)
    e.container.removeEventListener('touchmove', touchMove, true)
    window.removeEventListener('pointerup', release, true)
    window.removeEventListener('pointercancel', release, true)
    if (e.gestureFrame !== null) cancelAnimationFrame(e.gestureFrame)
  })
}

/**
 * The user moves the session's view by other means than the terminal's own
 * (the find bar, the selection layer's edge): the moves now are theirs.
 */
export function userScrolls(id: string) {
  const e = entries.get(id)
  if (e) markGesture(e)
}

/**
 * A snapshot the emulator already shows is not written again. Its window
 * then names the rows of the tail only: the emulator holds the pages above
 * it too, and the store is told so. A window of another layout is not
 * skipped: its rows are numbered anew.
 */
function skipsDuplicate(e: TerminalEntry, p: Snapshot): boolean {
  if (!e.scrollbackWritten || !(p.last_seq > 0) || p.last_seq !== e.lastReplaySeq || e.term.cols !== e.lastReplayCols) return false
  const now = p.paging
  const held = heldRows(e)
  if ((now?.generation ?? null) !== (held?.generation ?? null)) return false
  if (held && now) useSessionsStore().setHistoryPaging(e.sessionId, { ...held, totalRows: now.totalRows })
  return true
}

function onHistorySignal(e: TerminalEntry, p: Snapshot) {
  log.debug('terminal', 'history signal received', { session_id: e.sessionId, last_seq: p.last_seq })
  if (skipsDuplicate(e, p)) {
    log.debug('terminal', 'skipping duplicate history replay', { session_id: e.sessionId })
    return
  }
  const store = useSessionsStore()
  if (e.scrollbackWritten && store.bufferOf(e.sessionId).length) {
    // The contents being written may lack what this snapshot brings (the
    // frames of a resync's gap): it replaces them once they are written.
    if (e.historyReplaceInFlight) {
      e.pendingHistory = p
      return
    }
    const started = Date.now()
    e.historyReplaceInFlight = true
    e.lastReplaySeq = p.last_seq
    e.lastReplayCols = e.term.cols
    e.queued = []
    stopFlushTimer(e)
    const { text, paging } = bufferContents(e.sessionId, p.paging)
    afterDrain(e, () => {
      if (e.disposed) return
      // A view the user scrolled up keeps its place: as many rows below its
      // top as before (the snapshot ends where the contents it replaces end,
      // and may begin elsewhere: a tail of another length). Any other view,
      // one only behind the output too, follows the output.
      const buf = e.term.buffer.active
      const place = placeOf(e.intent, buf.viewportY, buf.baseY)
      const reading = place === 'reading'
      const below = buf.baseY - buf.viewportY
      log.debug('terminal', 'contents replaced', { session_id: e.sessionId, place, rows_below: below })
      e.term.reset()
      markRewritten(e)
      holdRows(e, paging)
      e.out.write(text, () => {
        settleRewritten(e)
        if (reading) keepReading(e, Math.max(0, e.term.buffer.active.baseY - below))
        scheduleCacheWrite(e)
        closeReplaceWindow(e, started, !reading)
      })
    })
    return
  }
  if (!e.scrollbackWritten) {
    e.lastReplaySeq = p.last_seq
    e.lastReplayCols = e.term.cols
    e.scrollbackWritten = true
    e.queued = []
    stopFlushTimer(e)
    const { text, paging } = bufferContents(e.sessionId, p.paging)
    holdRows(e, paging)
    trackedWrite(e, text, () => {
      scheduleCacheWrite(e)
      if (e.autoFollow) e.term.scrollToBottom()
    })
  }
}

const pageScrollbackLimit = () => (isCoarsePointer() ? 20_000 : 120_000)

function onHistoryPage(e: TerminalEntry, p: HistoryPage) {
  if (!p.lines.length) return
  e.pendingPages.push(p)
  applyPendingPages(e)
}

/**
 * Older pages go in one at a time and in order, never while a replacement
 * or replay writes the contents they would join (they wait for it).
 */
function applyPendingPages(e: TerminalEntry) {
  while (!e.pageInFlight && !e.historyReplaceInFlight && e.replayDepth === 0 && !e.disposed && e.pendingPages.length) {
    const p = e.pendingPages.shift()!
    const held = heldRows(e)
    const rows = joiningRows(e, p, held)
    if (!rows || !held) continue
    e.pageInFlight = true
    const done = () => {
      e.pageInFlight = false
      applyPendingPages(e)
      syncStoreWindow(e)
    }
    if (canPrepend(e.term)) prependPage(e, p, rows, held, done)
    else rewriteWithPage(e, p, rows, done)
  }
}

/**
 * The rows of a page that go before what the emulator holds: those older
 * than its first row. A page of another layout, or one that leaves a gap
 * before the first row (it was asked for before rows were dropped from the
 * top), is not shown: the store's window is set back to what the emulator
 * holds and the page that joins is asked for.
 */
function joiningRows(e: TerminalEntry, p: HistoryPage, held: HistoryPaging | null): string[] | null {
  const end = p.start_row + p.lines.length
  if (e.scrollbackWritten && held && held.generation === p.generation && p.start_row < held.startRow && end >= held.startRow)
    return p.lines.slice(0, held.startRow - p.start_row)
  log.info('terminal', 'older page does not join the rows shown; dropped', {
    session_id: e.sessionId, start_row: p.start_row, rows: p.lines.length, generation: p.generation,
    held_start_row: held?.startRow ?? null, held_generation: held?.generation ?? null,
  })
  if (!e.pendingPages.length) {
    syncStoreWindow(e)
    askAgain(e)
  }
  return null
}

/**
 * Only the page is parsed (off screen) and its lines put in front: the
 * emulator keeps its contents, its view, live output and typed input. Room
 * for them is made first, so that output written meanwhile does not push
 * the first rows out.
 */
function prependPage(e: TerminalEntry, p: HistoryPage, rows: string[], held: HistoryPaging, done: () => void) {
  reserveRows(e.term, rows.length, pageScrollbackLimit())
  parseRows(rows.join(''), e.term.cols, e.term.rows).then((parsed) => {
    if (e.disposed) return done()
    // The contents, their first row or the width changed while the page was
    // parsed: it is joined again to what the emulator holds now.
    if (heldRows(e) !== held || e.historyReplaceInFlight || e.replayDepth > 0 || parsed.cols !== e.term.cols) {
      e.pendingPages.unshift(p)
      return done()
    }
    if (parsed.lines.length !== rows.length)
      log.warn('terminal', 'older page is not laid out at the terminal width', { session_id: e.sessionId, rows: rows.length, lines: parsed.lines.length, cols: parsed.cols })
    const n = insertRows(e.term, parsed)
    if (n === parsed.lines.length) heldFrom(e, { generation: p.generation, startRow: p.start_row, totalRows: p.total_rows })
    else if (n > 0) heldFrom(e, { ...held, startRow: held.startRow - n, totalRows: p.total_rows })
    if (n > 0) e.pagesMissed = 0
    log.debug('terminal', 'older page shown', { session_id: e.sessionId, start_row: p.start_row, rows: rows.length, lines: n })
    done()
  })
}

/** Without a way to put rows in front, everything is written again behind them. */
function rewriteWithPage(e: TerminalEntry, p: HistoryPage, rows: string[], done: () => void) {
  const started = Date.now()
  e.historyReplaceInFlight = true
  reserveRows(e.term, rows.length, pageScrollbackLimit())
  afterDrain(e, () => {
    if (e.disposed) return done()
    const viewportY = e.term.buffer.active.viewportY
    const reading = e.intent.userScrolled
    const current = e.serializeAddon.serialize()
    e.term.reset()
    markRewritten(e)
    holdRows(e, { generation: p.generation, startRow: p.start_row, totalRows: p.total_rows })
    e.out.write(rows.join('') + current, () => {
      settleRewritten(e)
      if (reading) keepReading(e, viewportY + rows.length)
      else e.term.scrollToLine(viewportY + rows.length)
      e.pagesMissed = 0
      closeReplaceWindow(e, started, false)
      done()
    })
  })
}

const sameWindow = (a: HistoryPaging | null, b: HistoryPaging | null) =>
  a === b || (!!a && !!b && a.generation === b.generation && a.startRow === b.startRow && a.totalRows === b.totalRows)

/**
 * The store's window, by which the next page is asked for, becomes the one
 * the terminal holds. Not while a page the store moved it for waits to go
 * in, nor while a replacement brings a new window.
 */
function syncStoreWindow(e: TerminalEntry) {
  if (e.disposed || e.historyReplaceInFlight || e.pageInFlight || e.pendingPages.length) return
  const store = useSessionsStore()
  const held = heldRows(e)
  if (!sameWindow(held, store.historyPaging[e.sessionId] ?? null)) store.setHistoryPaging(e.sessionId, held)
}

/**
 * Near the top of what the terminal holds, the rows before it are asked for
 * (at most once per gap, and not while its contents are written).
 */
function askOlderNearTop(e: TerminalEntry) {
  const buf = e.term.buffer.active
  if (buf.viewportY > e.term.rows || buf.baseY <= 0) return
  if (e.historyReplaceInFlight || e.replayDepth > 0 || !e.scrollbackWritten || (heldRows(e)?.startRow ?? 0) <= 0) return
  // A view that reached the top too soon after the last request asks once
  // the gap has passed: at the top, no further scroll would ask for it.
  if (Date.now() - e.lastPageRequest <= PAGE_REQUEST_GAP_MS) return askAfterGap(e)
  e.lastPageRequest = Date.now()
  syncStoreWindow(e)
  useSessionsStore().fetchHistoryPage(e.sessionId)
}

function askAfterGap(e: TerminalEntry) {
  if (e.pageAskTimer) return
  const wait = Math.max(0, PAGE_REQUEST_GAP_MS + 1 - (Date.now() - e.lastPageRequest))
  e.pageAskTimer = setTimeout(() => {
    e.pageAskTimer = null
    if (!e.disposed) askOlderNearTop(e)
  }, wait)
}

/** A page that did not join is asked for again while the view is at the top. */
function askAgain(e: TerminalEntry) {
  if (e.pageAskTimer || ++e.pagesMissed > PAGES_MISSED_MAX) return
  askAfterGap(e)
}

function flushDeferredInput(e: TerminalEntry) {
  if (!e.deferredInput || !e.inputEnabled || e.historyReplaceInFlight || e.replayDepth > 0) return
  const data = e.deferredInput
  e.deferredInput = ''
  log.debug('terminal', 'flushed deferred input', { bytes: data.length, session_id: e.sessionId })
  useSessionsStore().sendPtyInput(e.sessionId, data)
}

/**
 * Typed input: while a claim is pending, keys and Enter wait for it; during
 * a replace window or replay keys wait and what the emulator produced by
 * itself (answers to queries in the replayed text) is dropped.
 */
function onTypedInput(e: TerminalEntry, data: string, physical: boolean) {
  if (!e.inputEnabled) {
    if (e.inputPending && (physical || data === '\r')) e.deferredInput += data
    return
  }
  if (e.historyReplaceInFlight || e.replayDepth > 0) {
    if (physical) e.deferredInput += data
    else log.debug('terminal', 'onData dropped in replace window', { bytes: data.length, session_id: e.sessionId })
    return
  }
  useSessionsStore().sendPtyInput(e.sessionId, data)
}

/** Notes that a physical key's events are running, until they have run. */
function markKeyEvent(e: TerminalEntry, ev: KeyboardEvent) {
  if (ev.type !== 'keydown' && ev.type !== 'keypress') return
  e.physicalKeyActive = isPhysicalKey(ev)
  queueMicrotask(() => (e.physicalKeyActive = false))
}

function onEmulatorData(e: TerminalEntry, data: string) {
  const physical = e.physicalKeyActive
  const ta = e.term.textarea
  if (e.mirror && ta) {
    if (!e.mirror.filterData(data, physical, ta.value)) return
    // The emulator may clear its textarea after a key (Enter, ^C).
    const m = e.mirror
    queueMicrotask(() => m.resync(ta.value))
  }
  onTypedInput(e, data, physical)
}

function readCommandLine(e: TerminalEntry): string | null {
  const line = cursorLine(e)
  return line === null ? null : commandFromLine(line)
}

// The cursor's logical line, wrapped rows joined.
function cursorLine(e: TerminalEntry): string | null {
  const buf = e.term.buffer.active
  let y = buf.baseY + buf.cursorY
  const parts: string[] = []
  let line = buf.getLine(y)
  if (!line) return null
  parts.unshift(line.translateToString(true))
  for (let n = 0; n < READER_MAX_ROWS && line?.isWrapped && y > 0; n++) {
    y--
    line = buf.getLine(y)
    if (line) parts.unshift(line.translateToString(true))
  }
  return parts.join('')
}

function installWheel(e: TerminalEntry) {
  let sum = 0
  const onWheel = (ev: WheelEvent) => {
    if (ev.deltaY) markGesture(e)
    if (e.term.buffer.active.type !== 'alternate' || e.term.modes.mouseTrackingMode !== 'none') return
    if (!ev.deltaY) return
    ev.preventDefault()
    ev.stopPropagation()
    const send = (up: boolean) => {
      if (!e.inputEnabled || e.historyReplaceInFlight || e.replayDepth > 0) return
      useSessionsStore().sendPtyInput(e.sessionId, up ? '\x1b[5~' : '\x1b[6~')
    }
    if (ev.deltaMode !== 0) return send(ev.deltaY < 0)
    if (sum !== 0 && Math.sign(sum) !== Math.sign(ev.deltaY)) sum = 0
    sum += ev.deltaY
    while (Math.abs(sum) >= WHEEL_PIXELS_PER_KEY) {
      send(sum < 0)
      sum -= Math.sign(sum) * WHEEL_PIXELS_PER_KEY
    }
  }
  e.container.addEventListener('wheel', onWheel, { capture: true, passive: false })
  e.disposers.push(() => e.container.removeEventListener('wheel', onWheel, { capture: true }))
}

// One-finger vertical drag scrolls by whole lines, with momentum on release.
function installTouchScroll(e: TerminalEntry) {
  if (!isCoarsePointer()) return
  let lastY = 0
  let lastT = 0
  let carry = 0
  let velocity = 0
  let raf: number | null = null
  const rowHeight = () => (e.term.element?.clientHeight ?? 0) / Math.max(1, e.term.rows) || 17
  const scrollBy = (px: number) => {
    carry += px
    const lines = Math.trunc(carry / rowHeight())
    if (!lines) return
    carry -= lines * rowHeight()
    markGesture(e)
    if (e.term.buffer.active.type === 'alternate') {
      e.container.dispatchEvent(new WheelEvent('wheel', { deltaY: lines * WHEEL_PIXELS_PER_KEY, deltaMode: 0, bubbles: true }))
    } else e.term.scrollLines(lines)
  }
  const start = (ev: TouchEvent) => {
    if (ev.touches.length !== 1) return
    if (raf !== null) cancelAnimationFrame(raf)
    raf = null
    lastY = ev.touches[0].clientY
    lastT = performance.now()
    velocity = 0
    carry = 0
  }
  const move = (ev: TouchEvent) => {
    if (ev.touches.length !== 1) return
    const y = ev.touches[0].clientY
    const t = performance.now()
    const dy = lastY - y
    const frames = Math.max(1, (t - lastT) / (1000 / 60))
    velocity = 0.8 * (dy / frames) + 0.2 * velocity
    lastY = y
    lastT = t
    scrollBy(dy)
  }
  const end = () => {
    if (performance.now() - lastT > 100) return
    const step = () => {
      velocity *= 0.94
      if (Math.abs(velocity) < 0.75) return (raf = null)
      scrollBy(velocity)
      raf = requestAnimationFrame(step)
    }
    raf = requestAnimationFrame(step)
  }
  e.container.addEventListener('touchstart', start, { passive: true })
  e.container.addEventListener('touchmove', move, { passive: true })
  e.container.addEventListener('touchend', end, { passive: true })
  e.disposers.push(() => {
    e.container.removeEventListener('touchstart', start)
    e.container.removeEventListener('touchmove', move)
    e.container.removeEventListener('touchend', end)
    if (raf !== null) cancelAnimationFrame(raf)
  })
}

type Emulator = Pick<TerminalEntry, 'term' | 'fitAddon' | 'searchAddon' | 'serializeAddon' | 'wrapper' | 'container'>

// What a session's emulator is made with, from the settings in force now.
function emulatorOptions() {
  const touch = isCoarsePointer()
  return {
    cursorBlink: true,
    fontFamily: terminalFont(),
    fontSize: fontSize.value,
    lineHeight: 1.2,
    theme: terminalTheme(useTheme().activeMode.value),
    scrollback: touch ? 2000 : 10_000,
    allowProposedApi: true,
    convertEol: false,
    scrollOnUserInput: !touch,
  }
}

/** An emulator with its add-ons, opened in its own elements in the parking place. */
function makeEmulator(size: { cols: number; rows: number }): Emulator {
  const wrapper = document.createElement('div')
  wrapper.style.cssText = 'width:100%;height:100%'
  const container = document.createElement('div')
  container.style.cssText = 'width:100%;height:100%;overflow:hidden;display:flex;justify-content:center;align-items:flex-start'
  wrapper.appendChild(container)
  parkingElement().appendChild(wrapper)
  const term = new Terminal({ cols: size.cols, rows: size.rows, ...emulatorOptions() })
  const fitAddon = new FitAddon()
  const searchAddon = new SearchAddon()
  const serializeAddon = new SerializeAddon()
  term.loadAddon(fitAddon)
  term.loadAddon(searchAddon)
  term.loadAddon(serializeAddon)
  term.loadAddon(new Unicode11Addon())
  term.open(container)
  term.unicode.activeVersion = '11'
  if (!skipEmptySelectionRedraws(term)) log.debug('terminal', 'the emulator redraws every row for an empty selection')
  return { term, fitAddon, searchAddon, serializeAddon, wrapper, container }
}

// Opening an emulator is most of what making a session's terminal costs
// (70 ms and more in WebKitGTK, after the warm-up). One is opened while the
// first fresh connect waits out its minimum, never written to, and the
// first terminal made takes it, brought to the settings and size it would
// have been made with.
let spare: Emulator | null = null

// An emulator's widths are measured once: the spare's, begun while the
// connect waits, carry on for the session that takes it.
const glyphsMeasured = new WeakSet<Terminal>()
function measureGlyphsOnce(term: Terminal, sessionId: string | null) {
  if (glyphsMeasured.has(term)) return
  glyphsMeasured.add(term)
  measureGlyphsAhead(term).catch((err) => log.debug('terminal', 'glyph widths not measured ahead', { error: String(err), session_id: sessionId }))
}

function takeSpare(size: { cols: number; rows: number }): Emulator | null {
  const made = spare
  spare = null
  if (!made) return null
  const { term } = made
  for (const [key, value] of Object.entries(emulatorOptions()) as [keyof ReturnType<typeof emulatorOptions>, unknown][])
    if (JSON.stringify(term.options[key]) !== JSON.stringify(value)) {
      ;(term.options as Record<string, unknown>)[key] = value
      // Another font empties the renderer's widths: they are measured again.
      if (key === 'fontFamily' || key === 'fontSize') glyphsMeasured.delete(term)
    }
  if (term.cols !== size.cols || term.rows !== size.rows) term.resize(size.cols, size.rows)
  return made
}

export function getOrCreate(id: string, slot: HTMLElement | null): TerminalEntry {
  const existing = entries.get(id)
  if (existing) return existing
  const store = useSessionsStore()
  const s = store.findSession(id)
  const est = s?.pty_cols && s.pty_rows ? { cols: s.pty_cols, rows: s.pty_rows } : resize.estimateForSlot(slot)
  const made = takeSpare(est)
  log.info('terminal', 'creating terminal entry', {
    coarse_pointer: isCoarsePointer(), estimated_cols: est.cols, estimated_rows: est.rows, session_id: id, slot_attached: !!slot,
    spare: !!made,
  })
  const touch = isCoarsePointer()
  const { term, fitAddon, searchAddon, serializeAddon, wrapper, container } = made ?? makeEmulator(est)
  const e: TerminalEntry = {
    sessionId: id, term, out: createPacer(term), fitAddon, searchAddon, serializeAddon, wrapper, container, attachedSlot: null,
    scrollbackWritten: false, inputEnabled: false, inputPending: false, autoFollow: true, intent: scrollIntent(), gestureFrame: null, rewritten: false, rewrites: 0, savedScroll: null,
    historyReplaceInFlight: false, lastReplaySeq: 0, held: null, pendingPages: [], pageInFlight: false, lastReplayCols: 0, detachedDisposeTimer: null,
    outputCursorIdleTimer: null, lastOutputAt: 0, queued: [], unparsed: 0, flushTimer: null, replayDepth: 0, deferredInput: '', cacheTimer: null,
    lastPageRequest: 0, pageAskTimer: null, pagesMissed: 0, choosingContents: false, pendingHistory: null, disposers: [], disposed: false, mirror: null, physicalKeyActive: false, contentsLoaded: Promise.resolve(), markContentsLoaded: () => {}, resizeEnabled: false, pendingResize: null,
    ptyThrottleTimer: null, resizeInFlight: null, lastSentCols: est.cols, lastSentRows: est.rows,
    lastAppliedCols: est.cols, lastAppliedRows: est.rows, applyingResizeBoundary: false, resizeObserver: null,
    sizePollTimer: null, lastPollWidth: 0, lastPollHeight: 0, fitRaf: null, resizeRefetchTimer: null, shrinkHistoryTimer: null,
  }
  e.contentsLoaded = new Promise<void>((r) => (e.markContentsLoaded = r))
  if (!holdFloodFrames(term, () => e.out.pending)) log.debug('terminal', 'the emulator renders every frame of a flood')
  entries.set(id, e)
  for (const notify of entryWaiters.get(id) ?? []) notify()
  entryWaiters.delete(id)

  const cluster = useClusterStore()
  const links = registerFilePathLinks(term, () => {
    const nodeId = store.findSession(id)?.node_id || cluster.localNodeId || STANDALONE_NODE
    return { nodeId, nodeLabel: nodeId === STANDALONE_NODE ? STANDALONE_NODE : cluster.nodeLabel(nodeId) }
  })
  e.disposers.push(() => links.dispose())
  const osc = term.parser.registerOscHandler(52, (data) => {
    if (!e.inputEnabled) return true
    const text = decodeOsc52(data)
    if (text === null) return true
    copyToClipboard(text)
      .then(() => log.debug('terminal-clipboard', 'copied OSC 52 payload', { bytes: text.length }))
      .catch((err) => log.warn('terminal-clipboard', 'failed to copy OSC 52 payload', { error: String(err) }))
    return true
  })
  e.disposers.push(() => osc.dispose())
  const usage = useCommandUsageStore()
  usage.registerCommandLineReader(id, () => readCommandLine(e), () => showsPrompt(cursorLine(e) ?? ''))
  e.disposers.push(() => usage.unregisterCommandLineReader(id))

  term.attachCustomKeyEventHandler((ev) => {
    markKeyEvent(e, ev)
    // The emulator's own scroll keys; any other key it takes to the bottom.
    if (ev.type === 'keydown' && ev.shiftKey && (ev.key === 'PageUp' || ev.key === 'PageDown')) markGesture(e)
    if (e.mirror && ev.type === 'keydown' && term.textarea) {
      const outcome = e.mirror.keyDown(ev, term.textarea)
      if (outcome === 'sent') ev.preventDefault()
      if (outcome !== 'emulator') return false
    }
    const d = decideKey(ev, term.hasSelection())
    if (d.kind === 'page') return false
    if (d.kind === 'send') {
      ev.preventDefault()
      if (e.inputEnabled && !e.historyReplaceInFlight && !e.mirror?.composing) {
        store.sendPtyInput(id, d.data)
        if (e.mirror && term.textarea) e.mirror.resync(term.textarea.value)
      }
      return false
    }
    return true
  })
  const onData = term.onData((data) => onEmulatorData(e, data))
  const onViewportMoved = () => {
    const buf = term.buffer.active
    e.autoFollow = buf.viewportY >= buf.baseY
    noteMove(e.intent, e.autoFollow)
    if (!e.rewritten || e.intent.gesture || e.intent.held) askOlderNearTop(e)
  }
  const onScroll = term.onScroll(onViewportMoved)
  // The emulator reports only the scrolling it does itself: a user's scroll
  // of its viewport (wheel, scroll bar, keys of the page) arrives as the
  // viewport element's own event, after the emulator has followed it.
  // The element also scrolls by itself: its scroll area catches up with
  // output or a reset late (during a flood, only in the frames that draw),
  // and the event of a catch-up the emulator did not mark as its own takes
  // the view to that stale place, where it would stay however much output
  // came. With no gesture of the user's that view is only behind: it goes
  // back to the bottom at once.
  const onViewportScrolled = () => {
    onViewportMoved()
    const buf = term.buffer.active
    if (placeOf(e.intent, buf.viewportY, buf.baseY) === 'behind') term.scrollToBottom()
  }
  const viewportEl = term.element?.querySelector('.xterm-viewport')
  viewportEl?.addEventListener('scroll', onViewportScrolled, { passive: true })
  e.disposers.push(() => viewportEl?.removeEventListener('scroll', onViewportScrolled))
  const onResize = term.onResize(({ cols, rows }) => {
    if (!e.applyingResizeBoundary) log.warn('terminal-resize', 'unexpected local terminal resize', { cols, rows, session_id: id })
  })
  const onCursor = term.onCursorMove(() => {
    if (resize.modeInForce(e)) requestAnimationFrame(() => resize.applyViewportMode(e))
  })
  e.disposers.push(() => (onData.dispose(), onScroll.dispose(), onResize.dispose(), onCursor.dispose()))
  installWheel(e)
  installTouchScroll(e)
  installPointerHold(e)
  if (touch && (isAndroid() || isIOS()))
    e.mirror = installTextareaMirror(e, { ios: isIOS(), send: (data) => store.sendPtyInput(id, data), keyboardOpen: () => resize.keyboardOpen(e) })

  e.disposers.push(store.ptyBus.on(id, (f) => onLiveChunk(e, f.data, f.seq)))
  e.disposers.push(store.historyBus.on(id, (p) => onHistorySignal(e, { ...p, paging: store.historyPaging[id] ?? null })))
  e.disposers.push(store.historyPageBus.on(id, (p) => onHistoryPage(e, p)))
  e.disposers.push(store.ptyResizeBus.on(id, (p) => resize.applyBoundary(e, p.cols, p.rows)))
  e.disposers.push(
    watch(
      () => {
        const s = store.findSession(id)
        return [s?.pty_cols, s?.pty_rows] as const
      },
      ([c, r]) => resize.watchPublishedSize(e, c, r),
    ),
  )
  loadFirstContents(e)
  return e
}

export function attach(id: string, slot: HTMLElement) {
  const e = getOrCreate(id, slot)
  if (e.detachedDisposeTimer) clearTimeout(e.detachedDisposeTimer)
  e.detachedDisposeTimer = null
  log.debug('terminal', 'attaching terminal', { session_id: id })
  if (e.attachedSlot === slot) return resize.fit(e)
  if (e.attachedSlot) resize.stopSlotWatch(e)
  slot.appendChild(e.wrapper)
  e.attachedSlot = slot
  const viewport = e.term.element?.querySelector('.xterm-viewport') as HTMLElement | null
  if (viewport) viewport.style.overscrollBehavior = 'contain'
  resize.startSlotWatch(e, slot)
  resize.fit(e)
  const again = () => {
    if (e.attachedSlot !== slot) return
    resize.fit(e)
    e.term.refresh(0, e.term.rows - 1)
  }
  requestAnimationFrame(again)
  setTimeout(again, 120)
}

export function detach(id: string) {
  const e = entries.get(id)
  if (!e || !e.attachedSlot) return
  log.debug('terminal', 'detaching terminal', { session_id: id })
  const buf = e.term.buffer.active
  e.savedScroll = { wasAtBottom: buf.viewportY >= buf.baseY, viewportY: buf.viewportY }
  resize.stopSlotWatch(e)
  resize.flushPendingOnDetach(e)
  parkingElement().appendChild(e.wrapper)
  e.attachedSlot = null
  e.detachedDisposeTimer = setTimeout(() => {
    if (!e.attachedSlot) dispose(id)
  }, isCoarsePointer() ? PARK_DISPOSE_TOUCH_MS : PARK_DISPOSE_MS)
}

export function dispose(id: string) {
  const e = entries.get(id)
  if (!e) return
  log.debug('terminal', 'disposing terminal entry', { session_id: id })
  e.disposed = true
  // What it had not parsed yet never will be.
  noteParsed(e.unparsed)
  e.unparsed = 0
  for (const t of [e.detachedDisposeTimer, e.outputCursorIdleTimer, e.flushTimer, e.cacheTimer, e.ptyThrottleTimer, e.resizeRefetchTimer, e.shrinkHistoryTimer, e.pageAskTimer])
    if (t) clearTimeout(t)
  holdRows(e, null)
  resize.stopSlotWatch(e)
  for (const d of e.disposers) d()
  e.out.dispose()
  e.searchAddon.dispose()
  e.term.dispose()
  e.wrapper.remove()
  entries.delete(id)
}

export const disposeAll = () => [...entries.keys()].forEach(dispose)
export const has = (id: string) => entries.has(id)
export const getTerm = (id: string) => entries.get(id)?.term
export const getSearchAddon = (id: string) => entries.get(id)?.searchAddon

export function getScrollPosition(id: string) {
  const e = entries.get(id)
  if (!e) return null
  const b = e.term.buffer.active
  return { bottomRow: b.viewportY + e.term.rows, totalRows: b.baseY + e.term.rows, atBottom: b.viewportY >= b.baseY }
}

/** A text field outside every terminal has the focus: the user types there. */
function typingElsewhere(): boolean {
  const a = document.activeElement as HTMLElement | null
  if (!a || a.closest('.xterm') || [...entries.values()].some((e) => e.term.textarea === a)) return false
  return a instanceof HTMLInputElement || a instanceof HTMLTextAreaElement || a instanceof HTMLSelectElement || a.isContentEditable
}

interface FocusOptions {
  skipKeyboardOnTouch?: boolean
  /** Input came on by itself (a claim answered): a text field in use keeps the focus. */
  keepTypingField?: boolean
  /** The cursor's blink setting is left as it is (an answer on its way sets it). */
  keepBlink?: boolean
}

export function setFocused(id: string, focused: boolean, opts: FocusOptions = {}) {
  const e = entries.get(id)
  if (!e) return
  log.debug('terminal-focus', 'updating terminal focus state', { focused, session_id: id })
  const wasEnabled = e.inputEnabled
  e.inputEnabled = focused
  // While output comes the cursor also holds still (holdCursorBlink's class).
  if (!opts.keepBlink) e.term.options.cursorBlink = focused
  if (focused) {
    if (!(opts.skipKeyboardOnTouch && isCoarsePointer()) && !(opts.keepTypingField && typingElsewhere())) {
      const x = window.scrollX
      const y = window.scrollY
      e.term.textarea?.focus({ preventScroll: true })
      if (window.scrollX !== x || window.scrollY !== y) window.scrollTo(x, y)
    }
    if (!wasEnabled) {
      e.inputPending = false
      flushDeferredInput(e)
    }
  } else e.term.blur()
}

/**
 * A pane's input state at once. A claim granted to this page enables input
 * before the pending mark falls: the keys typed while claiming are then sent,
 * where the other order would drop them as if the claim went elsewhere.
 */
export function setInputState(id: string, enabled: boolean, pending: boolean, opts: { skipKeyboardOnTouch?: boolean } = {}) {
  if (enabled) setFocused(id, true, { ...opts, keepTypingField: true })
  setInputPending(id, pending)
  // A pane waiting for its claim is blurred (no cursor blinks in one) but
  // keeps its blink setting for the answer to set: a change of any emulator
  // option rewrites its style sheets, which restyles the whole page, and a
  // granted claim would then restyle it once more on the way to the prompt.
  if (!enabled) setFocused(id, false, { ...opts, keepBlink: pending })
}

export function setInputEnabled(id: string, enabled: boolean) {
  const e = entries.get(id)
  if (!e) return
  e.inputEnabled = enabled
  if (enabled) flushDeferredInput(e)
}

export function setInputPending(id: string, pending: boolean) {
  const e = entries.get(id)
  if (!e || e.inputPending === pending) return
  log.debug('terminal', 'updating claim-pending input state', { pending, session_id: id })
  e.inputPending = pending
  if (!pending && !e.inputEnabled && e.deferredInput) {
    e.deferredInput = ''
    log.info('terminal', 'dropped deferred input: claim resolved to another owner', { session_id: id })
  }
}

export function dismissKeyboard(id: string) {
  entries.get(id)?.term.blur()
}

export function sendExternalPtyInput(id: string, data: string): Promise<void> {
  const e = entries.get(id)
  if (e && !e.inputEnabled)
    return Promise.reject(
      new Error(e.inputPending ? 'Terminal is still claiming this session - try again in a moment' : 'This terminal is read-only; another client holds the session claim'),
    )
  // Keys and pastes from outside the emulator leave its textarea as it is.
  if (e?.mirror && e.term.textarea) e.mirror.resync(e.term.textarea.value)
  return useSessionsStore().sendPtyInput(id, data)
}

export function recoverVisibleTerminals() {
  const ids = [...entries.values()].filter((e) => e.attachedSlot).map((e) => e.sessionId)
  log.info('terminal', 'recovering visible terminals', { session_ids: ids })
  for (const e of entries.values()) {
    if (!e.attachedSlot) continue
    resize.fit(e)
    e.term.refresh(0, e.term.rows - 1)
    if (e.autoFollow) e.term.scrollToBottom()
  }
}

const entryWaiters = new Map<string, (() => void)[]>()

/**
 * Resolves when the session's terminal has chosen its first contents; when no
 * terminal exists yet, waits up to waitMs for one to be created.
 */
export function contentsReady(id: string, waitMs = 0): Promise<void> {
  const e = entries.get(id)
  if (e) return e.contentsLoaded
  if (waitMs <= 0) return Promise.resolve()
  return new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, waitMs)
    const list = entryWaiters.get(id) ?? []
    list.push(() => {
      clearTimeout(timer)
      queueMicrotask(() => (entries.get(id)?.contentsLoaded ?? Promise.resolve()).then(resolve))
    })
    entryWaiters.set(id, list)
  })
}

let watchersInstalled = false
export function initWatchers() {
  if (watchersInstalled) return
  watchersInstalled = true
  setTakenGate(belowLimit)
  const store = useSessionsStore()
  const conn = useConnectionStore()
  const theme = useTheme()
  window.addEventListener('resize', () => {
    if (!resize.isViewportSettling()) resize.refitAll()
  })
  window.addEventListener('vesk:viewport-changed', resize.onViewportChanged)
  window.visualViewport?.addEventListener('resize', resize.onViewportChanged)
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') recoverVisibleTerminals()
  })
  window.addEventListener('focus', () => {
    resize.refitAll()
    const first = [...entries.values()].find((e) => e.attachedSlot && e.inputEnabled)
    first?.term.textarea?.focus({ preventScroll: true })
  })
  const retheme = () =>
    requestAnimationFrame(() => {
      for (const e of entries.values()) {
        e.term.options.theme = terminalTheme(theme.activeMode.value)
        e.term.options.fontFamily = terminalFont()
        if (e.attachedSlot) resize.scheduleFit(e)
      }
    })
  watch([theme.activeMode, theme.themeVersion], retheme)
  watch(padding, () => resize.refitAll())
  watch(fontSize, (size) => {
    for (const e of entries.values()) {
      e.term.options.fontSize = size
      if (e.attachedSlot) resize.scheduleFit(e)
    }
  })
  watch(
    () => store.sessions.map((s) => s.id).join(','),
    () => {
      if (!conn.connected || !store.sessionListSynced) return
      const listed = new Set(store.sessions.map((s) => s.id))
      for (const id of [...entries.keys()]) if (!listed.has(id)) dispose(id)
    },
  )
  watch(
    () => conn.connected && store.sessionListSynced,
    (ready) => {
      if (!ready) return
      for (const e of entries.values())
        if (!e.scrollbackWritten) {
          log.info('terminal', 'refetching base snapshot after reconnect', { session_id: e.sessionId })
          requestSnapshot(e)
        }
    },
  )
}

export { resize }
export const { setResizeEnabled, resyncSize, refit, refitAll, settleRefitAll, estimateTerminalDimensions } = resize
export const isCoarsePointerDevice = isCoarsePointer

// The emulator's first terminal in a page costs three to four times a later
// one (its code's first run, the font's first measure: 77 against 20 ms in
// WebKitGTK); a session's terminal is made only once the connection is up.
// So while a fresh connect waits out its minimum, after the frame it began
// in, one terminal is opened off screen, given a line and dropped.
let emulatorWarmed = false

export function warmEmulator(firstSession: string | null = null) {
  if (emulatorWarmed || entries.size) return
  emulatorWarmed = true
  const el = document.createElement('div')
  el.style.cssText = 'width:800px;height:400px'
  parkingElement().appendChild(el)
  const term = new Terminal({ cols: 80, rows: 24, fontFamily: terminalFont(), fontSize: fontSize.value, lineHeight: 1.2 })
  const drop = () => (term.dispose(), el.remove())
  try {
    term.open(el)
    // Not a prompt's shape: what looks for a shell's prompt in rows never takes it for one.
    term.write('x\r\n', drop)
  } catch (e) {
    drop()
    log.warn('terminal', 'warming the emulator failed', { error: String(e) })
  }
  // The first screen's cached contents are read now too: after the
  // connect, the database's answer would wait behind the page's work.
  if (firstSession) readCacheAhead(firstSession)
  // In a task of its own, so the page has a breath between the two.
  setTimeout(makeSpare)
}

function makeSpare() {
  if (spare || entries.size) return
  try {
    spare = makeEmulator({ cols: 80, rows: 24 })
  } catch (e) {
    log.warn('terminal', 'opening a spare emulator failed', { error: String(e) })
    return
  }
  // Its glyph widths too: each measure is a layout, and after the connect
  // the page lays out the workspace's first screen between them.
  measureGlyphsOnce(spare.term, null)
}
