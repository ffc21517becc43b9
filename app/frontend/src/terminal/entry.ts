// A terminal entry: one emulator per session, owned by the terminal module,
// shown in a pane's slot or parked off screen.
import type { Terminal } from '@xterm/xterm'
import type { FitAddon } from '@xterm/addon-fit'
import type { SearchAddon } from '@xterm/addon-search'
import type { SerializeAddon } from '@xterm/addon-serialize'
import type { TextareaMirror } from './mirror'
import type { HistoryPage, HistoryPaging } from '../features/sessions/stream'
import type { HeldRows } from './heldRows'
import type { Pacer } from './pacer'
import type { ScrollIntent } from './userScroll'

export interface TerminalEntry {
  sessionId: string
  term: Terminal
  // Every write into term goes through it, in order (pacer.ts).
  out: Pacer
  fitAddon: FitAddon
  searchAddon: SearchAddon
  serializeAddon: SerializeAddon
  wrapper: HTMLDivElement
  container: HTMLDivElement
  attachedSlot: HTMLElement | null
  scrollbackWritten: boolean
  inputEnabled: boolean
  inputPending: boolean
  autoFollow: boolean
  // Whether the view is off the bottom by the user's own scroll (userScroll.ts).
  intent: ScrollIntent
  // The frame that ends the user's last gesture.
  gestureFrame: number | null
  // Contents were written anew after a reset and the viewport element has not caught up yet.
  rewritten: boolean
  rewrites: number
  savedScroll: { wasAtBottom: boolean; viewportY: number } | null
  historyReplaceInFlight: boolean
  // A snapshot's signal that came while a replacement was being written.
  pendingHistory: { replaced: boolean; last_seq: number; paging: HistoryPaging | null } | null
  lastReplaySeq: number
  // The rows of the daemon's history the emulator holds from its first
  // line on, when known (heldRows.ts): older pages join it exactly or are
  // not shown.
  held: HeldRows | null
  // Older pages waiting for a replacement or replay to end, in arrival order.
  pendingPages: HistoryPage[]
  // An older page is being parsed or written.
  pageInFlight: boolean
  lastReplayCols: number
  detachedDisposeTimer: ReturnType<typeof setTimeout> | null
  outputCursorIdleTimer: ReturnType<typeof setTimeout> | null
  // When live output last came (Date.now()), for the cursor's blink and the cache's write.
  lastOutputAt: number
  // Output that arrived before the base contents were written, with its
  // frame number (0: unnumbered).
  queued: { data: string; seq: number }[]
  // Live output written into the emulator and not yet parsed, in characters.
  unparsed: number
  flushTimer: ReturnType<typeof setTimeout> | null
  replayDepth: number
  deferredInput: string
  cacheTimer: ReturnType<typeof setTimeout> | null
  lastPageRequest: number
  // An older page asked for again (the one that came no longer joined).
  pageAskTimer: ReturnType<typeof setTimeout> | null
  // Pages in a row that did not join: past a few, none is asked for again.
  pagesMissed: number
  disposers: (() => void)[]
  disposed: boolean
  // Android and iOS touch devices: the on-screen keyboard's textarea mirror.
  mirror: TextareaMirror | null
  // True while a physical key's own events run (cleared after them): the
  // data they produce comes from that key.
  physicalKeyActive: boolean
  // Settles once the first contents are chosen (and a cached sequence number noted).
  contentsLoaded: Promise<void>
  markContentsLoaded: () => void
  // True while the first contents are being chosen (the cache is read).
  choosingContents: boolean
  // Resize fields.
  resizeEnabled: boolean
  pendingResize: { cols: number; rows: number; force: boolean } | null
  ptyThrottleTimer: ReturnType<typeof setTimeout> | null
  resizeInFlight: Promise<unknown> | null
  lastSentCols: number
  lastSentRows: number
  lastAppliedCols: number
  lastAppliedRows: number
  applyingResizeBoundary: boolean
  resizeObserver: ResizeObserver | null
  sizePollTimer: ReturnType<typeof setInterval> | null
  lastPollWidth: number
  lastPollHeight: number
  fitRaf: number | null
  resizeRefetchTimer: ReturnType<typeof setTimeout> | null
  shrinkHistoryTimer: ReturnType<typeof setTimeout> | null
}

export const entries = new Map<string, TerminalEntry>()
export const isAttached = (id: string) => !!entries.get(id)?.attachedSlot
