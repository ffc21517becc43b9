// Turning a slot's size into ordered PTY resize requests; the emulator follows
// only the size the daemon announces (or, as a recovery, the published one).
import { useSessionsStore } from '../features/sessions/store'
import { log } from '../lib/diagnostics'
import { isCoarsePointer } from '../lib/platform'
import { entries, type TerminalEntry } from './entry'
import { keyboardViewportMode } from './settings'
import { terminalFont } from './theme'
import { fontSize } from './settings'

export const RESIZE_COALESCE_MS = 120
export const RECOVERY_DELAY_MS = 1500
export const SHRINK_RECONCILE_MS = 350
export const SIZE_POLL_MS = 2000
const KEYBOARD_HOLD_MS = 1500
const SETTLE_MS = 300
const VIEWPORT_FIT_DELAY_MS = 250
const FALLBACK_CELL = { width: 8.4, height: 16.8 }

let settlingUntil = 0
let keyboardSeenAt = 0
let lastModeInForce: string | null = null
let tallest = { width: 0, height: 0 }

export function cellSize(): { width: number; height: number } {
  const span = document.createElement('span')
  span.textContent = 'X'
  span.style.cssText = `position:absolute;visibility:hidden;white-space:pre;font-family:${terminalFont()};font-size:${fontSize.value}px;line-height:1.2`
  document.body.appendChild(span)
  const r = span.getBoundingClientRect()
  span.remove()
  return r.width > 0 && r.height > 0 ? { width: r.width, height: r.height } : FALLBACK_CELL
}

export function estimateTerminalDimensions(keyboardAware = false): { cols: number; rows: number } {
  const cell = cellSize()
  let height = window.innerHeight
  if (keyboardAware) {
    const inset = (window as unknown as { __veskKeyboardInsetPx?: number }).__veskKeyboardInsetPx ?? 0
    height = inset > 0 ? height - inset : Math.min(height, window.visualViewport?.height ?? height)
  }
  return {
    cols: Math.max(2, Math.floor((0.9 * window.innerWidth) / cell.width)),
    rows: Math.max(2, Math.floor((0.7 * height) / cell.height)),
  }
}

export function estimateForSlot(slot: HTMLElement | null): { cols: number; rows: number } {
  if (!slot || !slot.clientWidth || !slot.clientHeight) return estimateTerminalDimensions(true)
  const style = getComputedStyle(slot)
  const w = slot.clientWidth - parseFloat(style.paddingLeft || '0') - parseFloat(style.paddingRight || '0')
  const h = slot.clientHeight - parseFloat(style.paddingTop || '0') - parseFloat(style.paddingBottom || '0')
  const cell = cellSize()
  return { cols: Math.max(2, Math.floor(w / cell.width)), rows: Math.max(2, Math.floor(h / cell.height)) }
}

/** Whether the on-screen keyboard is open (reported inset, or a shrunken viewport). */
export function keyboardOpen(e?: TerminalEntry): boolean {
  const inset = (window as unknown as { __veskKeyboardInsetPx?: number }).__veskKeyboardInsetPx ?? 0
  if (inset > 0) return true
  const vv = window.visualViewport
  if (vv && window.innerHeight - vv.height > 100) return true
  if (window.innerWidth - tallest.width > 80 || tallest.width - window.innerWidth > 80) tallest = { width: window.innerWidth, height: window.innerHeight }
  tallest.height = Math.max(tallest.height, window.innerHeight)
  return !!e && document.activeElement === e.term.textarea && tallest.height - window.innerHeight > 100
}

/** The keyboard mode in force, or null when none is. */
export function modeInForce(e?: TerminalEntry): string | null {
  if (!isCoarsePointer()) return null
  const now = Date.now()
  if (now < settlingUntil) return lastModeInForce
  if (keyboardOpen(e)) keyboardSeenAt = now
  lastModeInForce = now - keyboardSeenAt < KEYBOARD_HOLD_MS && keyboardSeenAt > 0 ? keyboardViewportMode.value : null
  return lastModeInForce
}

export function applyViewportMode(e: TerminalEntry) {
  const el = e.term.element
  if (!el || !e.attachedSlot) return
  const mode = modeInForce(e)
  e.attachedSlot.style.overflow = 'hidden'
  if (mode === 'resize') {
    const rowHeight = el.clientHeight / Math.max(1, e.term.rows)
    const visible = e.attachedSlot.clientHeight
    const buf = e.term.buffer.active
    let anchor = buf.cursorY
    for (let r = e.term.rows - 1; r > anchor; r--) {
      if (buf.getLine(buf.viewportY + r)?.translateToString(true).trim()) {
        anchor = r
        break
      }
    }
    const offset = Math.round(Math.max(visible - el.clientHeight, Math.min(0, visible - (anchor + 1) * rowHeight)))
    e.container.style.transform = offset < 0 ? `translateY(${offset}px)` : ''
    return
  }
  if (mode === 'scroll') {
    e.container.style.transform = ''
    return
  }
  const proposed = e.fitAddon.proposeDimensions()
  if (!proposed || !proposed.cols || !proposed.rows) {
    e.container.style.transform = ''
    return
  }
  // A terminal wider or taller than its slot (another device set its size)
  // is shown whole: scaled from its top left corner, then centred across the
  // slot. Scaling about its own centre would push a wide one off the slot's
  // right edge.
  // The container centres a terminal that fits; one that does not would be
  // centred past the slot's left edge before scaling, so it starts at the
  // left edge and is moved by hand.
  const scale = Math.min(proposed.cols / e.term.cols, proposed.rows / e.term.rows, 1)
  e.container.style.transformOrigin = 'top left'
  el.style.flexShrink = '0'
  e.container.style.justifyContent = scale < 1 ? 'flex-start' : 'center'
  const width = Math.max(el.offsetWidth, (el.querySelector('.xterm-screen') as HTMLElement | null)?.offsetWidth ?? 0)
  const spare = Math.max(0, e.attachedSlot.clientWidth - width * scale)
  e.container.style.transform = scale < 1 ? `translateX(${Math.floor(spare / 2)}px) scale(${scale})` : ''
}

function sendPending(e: TerminalEntry) {
  const p = e.pendingResize
  if (!p || e.resizeInFlight || !e.resizeEnabled || e.disposed) return
  if (!p.force && p.cols === e.lastSentCols && p.rows === e.lastSentRows) {
    e.pendingResize = null
    return
  }
  e.pendingResize = null
  e.lastSentCols = p.cols
  e.lastSentRows = p.rows
  log.info('terminal-resize', 'requesting ordered PTY resize', { cols: p.cols, rows: p.rows, force: p.force, session_id: e.sessionId })
  const req = useSessionsStore().resizePty(e.sessionId, p.rows, p.cols)
  e.resizeInFlight = req
  req
    .catch((err) => {
      log.warn('terminal-resize', 'resizePty failed', { error: String(err), session_id: e.sessionId })
      e.lastSentCols = e.lastAppliedCols
      e.lastSentRows = e.lastAppliedRows
    })
    .finally(() => {
      if (e.resizeInFlight !== req) return
      e.resizeInFlight = null
      if (e.pendingResize) sendPending(e)
    })
}

export function requestResize(e: TerminalEntry, cols: number, rows: number, force = false) {
  e.pendingResize = { cols, rows, force }
  if (e.ptyThrottleTimer) clearTimeout(e.ptyThrottleTimer)
  e.ptyThrottleTimer = null
  if (force) return sendPending(e)
  e.ptyThrottleTimer = setTimeout(() => {
    e.ptyThrottleTimer = null
    sendPending(e)
  }, RESIZE_COALESCE_MS)
}

export function fit(e: TerminalEntry) {
  if (!e.attachedSlot || e.disposed || !e.term.element || !e.attachedSlot.clientHeight) return
  const mode = modeInForce(e)
  if (!mode && Date.now() >= settlingUntil && e.resizeEnabled) {
    const p = e.fitAddon.proposeDimensions()
    if (p && p.cols > 0 && p.rows > 0) requestResize(e, p.cols, p.rows)
  }
  if (e.savedScroll) {
    const s = e.savedScroll
    e.savedScroll = null
    if (s.wasAtBottom) e.term.scrollToBottom()
    else e.term.scrollToLine(Math.min(s.viewportY, e.term.buffer.active.baseY))
  }
  applyViewportMode(e)
}

export function scheduleFit(e: TerminalEntry) {
  if (!e.attachedSlot || e.fitRaf !== null) return
  e.fitRaf = requestAnimationFrame(() => {
    e.fitRaf = null
    fit(e)
  })
}

export function setResizeEnabled(id: string, enabled: boolean) {
  const e = entries.get(id)
  if (!e || e.resizeEnabled === enabled) return
  log.info('terminal-resize', 'updating resize ownership', { enabled, session_id: id })
  e.resizeEnabled = enabled
  if (enabled) resyncSize(id)
  else {
    e.pendingResize = null
    if (e.ptyThrottleTimer) clearTimeout(e.ptyThrottleTimer)
    e.ptyThrottleTimer = null
    fit(e)
  }
}

export function resyncSize(id: string) {
  const e = entries.get(id)
  if (!e || !e.attachedSlot || !e.resizeEnabled) return
  if (modeInForce(e)) return applyViewportMode(e)
  const p = e.fitAddon.proposeDimensions()
  if (p && p.cols > 0 && p.rows > 0) requestResize(e, p.cols, p.rows, true)
}

export const refit = (id: string) => {
  const e = entries.get(id)
  if (e) scheduleFit(e)
}
export const refitAll = () => entries.forEach((e) => scheduleFit(e))
export function settleRefitAll() {
  refitAll()
  const again = () => entries.forEach((e) => e.attachedSlot && (fit(e), e.term.refresh(0, e.term.rows - 1)))
  requestAnimationFrame(again)
  setTimeout(again, 120)
}

function scheduleShrinkReconcile(e: TerminalEntry) {
  if (e.shrinkHistoryTimer) clearTimeout(e.shrinkHistoryTimer)
  e.shrinkHistoryTimer = setTimeout(() => {
    e.shrinkHistoryTimer = null
    if (!entries.has(e.sessionId)) return
    useSessionsStore()
      .getSessionHistory(e.sessionId, null, 0, true)
      .catch((err) => log.warn('terminal-resize', 'post-shrink history reconcile failed', { error: String(err), session_id: e.sessionId }))
  }, SHRINK_RECONCILE_MS)
}

/** Resizes the emulator on the daemon's word, keeping the reader's place. */
export function applyBoundary(e: TerminalEntry, cols: number, rows: number) {
  const buf = e.term.buffer.active
  const atBottom = e.autoFollow || buf.viewportY >= buf.baseY
  const viewportY = buf.viewportY
  const scrollback = buf.baseY
  const userScrolled = e.intent.userScrolled
  const oldCols = e.term.cols
  const oldRows = e.term.rows
  if (cols !== e.term.cols || rows !== e.term.rows) {
    e.applyingResizeBoundary = true
    try {
      e.term.resize(cols, rows)
    } finally {
      e.applyingResizeBoundary = false
    }
  }
  e.lastAppliedCols = cols
  e.lastAppliedRows = rows
  if ((rows < oldRows || cols !== oldCols) && e.scrollbackWritten) scheduleShrinkReconcile(e)
  if (e.attachedSlot) {
    e.term.refresh(0, e.term.rows - 1)
    applyViewportMode(e)
    if (atBottom) e.term.scrollToBottom()
    else {
      e.term.scrollToLine(Math.max(0, Math.min(e.term.buffer.active.baseY, viewportY + (e.term.buffer.active.baseY - scrollback))))
      // The resize's own moves are the emulator's: a view the user scrolled
      // up is still theirs.
      const now = e.term.buffer.active
      e.intent.userScrolled = userScrolled && now.viewportY < now.baseY
    }
  }
}

/** The published size changed: apply it if no boundary follows within 1.5 s. */
export function watchPublishedSize(e: TerminalEntry, cols: number | undefined, rows: number | undefined) {
  if (!cols || !rows || (cols === e.term.cols && rows === e.term.rows)) return
  if (e.resizeRefetchTimer) clearTimeout(e.resizeRefetchTimer)
  e.resizeRefetchTimer = setTimeout(() => {
    e.resizeRefetchTimer = null
    const s = useSessionsStore().findSession(e.sessionId)
    if (!entries.has(e.sessionId) || e.resizeInFlight || !s?.pty_cols || !s.pty_rows) return
    if (s.pty_cols === e.term.cols && s.pty_rows === e.term.rows) return
    log.warn('terminal-resize', 'ordered resize boundary missing; applying recovery size', {
      published_cols: s.pty_cols, published_rows: s.pty_rows, cols: e.term.cols, rows: e.term.rows, session_id: e.sessionId,
    })
    applyBoundary(e, s.pty_cols, s.pty_rows)
  }, RECOVERY_DELAY_MS)
}

export function startSlotWatch(e: TerminalEntry, slot: HTMLElement) {
  e.lastPollWidth = slot.clientWidth
  e.lastPollHeight = slot.clientHeight
  const changed = () => {
    if (Date.now() < settlingUntil) return
    if (slot.clientWidth === e.lastPollWidth && slot.clientHeight === e.lastPollHeight) return
    e.lastPollWidth = slot.clientWidth
    e.lastPollHeight = slot.clientHeight
    scheduleFit(e)
  }
  if (typeof ResizeObserver !== 'undefined') {
    e.resizeObserver = new ResizeObserver(changed)
    e.resizeObserver.observe(slot)
  }
  e.sizePollTimer = setInterval(changed, SIZE_POLL_MS)
}

export function stopSlotWatch(e: TerminalEntry) {
  e.resizeObserver?.disconnect()
  e.resizeObserver = null
  if (e.sizePollTimer) clearInterval(e.sizePollTimer)
  e.sizePollTimer = null
  if (e.fitRaf !== null) cancelAnimationFrame(e.fitRaf)
  e.fitRaf = null
}

/** Parking with a size pending: send it now, unless a request is in flight. */
export function flushPendingOnDetach(e: TerminalEntry) {
  if (e.ptyThrottleTimer) clearTimeout(e.ptyThrottleTimer)
  e.ptyThrottleTimer = null
  if (!e.pendingResize || !e.resizeEnabled) return
  if (e.resizeInFlight) {
    e.pendingResize = null
    return
  }
  e.pendingResize.force = true
  sendPending(e)
}

let viewportFitTimer: ReturnType<typeof setTimeout> | null = null
export function onViewportChanged() {
  if (isCoarsePointer()) settlingUntil = Date.now() + SETTLE_MS
  requestAnimationFrame(() => entries.forEach((e) => e.attachedSlot && applyViewportMode(e)))
  if (viewportFitTimer) clearTimeout(viewportFitTimer)
  viewportFitTimer = setTimeout(() => {
    viewportFitTimer = null
    entries.forEach((e) => e.attachedSlot && fit(e))
    const held = KEYBOARD_HOLD_MS - (Date.now() - keyboardSeenAt)
    if (keyboardSeenAt && held > 0 && !keyboardOpen())
      setTimeout(() => entries.forEach((e) => e.attachedSlot && fit(e)), Math.max(20, held))
  }, VIEWPORT_FIT_DELAY_MS)
}

export function isViewportSettling(): boolean {
  return Date.now() < settlingUntil
}
