// Older rows put in above what a terminal holds. The emulator writes only at
// its cursor: through its public interface the one way to get rows in front
// of its scrollback is to rewrite all it holds (serialize, reset, write),
// which makes every page cost the whole terminal. Here only the page is
// parsed, by a scratch emulator of the same width that is never shown, and
// its lines go in front of the terminal's own, which stay as they are.
import { Terminal } from '@xterm/xterm'
import { Unicode11Addon } from '@xterm/addon-unicode11'

// The few parts of the emulator's buffer this relies on (xterm.js 5).
interface BufferLine {
  clone(): BufferLine
}
interface LineList {
  readonly length: number
  readonly maxLength: number
  get(index: number): BufferLine | undefined
  splice(start: number, deleteCount: number, ...items: BufferLine[]): void
  // Fires with the number of lines dropped from the top.
  onTrim?(listener: (amount: number) => void): { dispose(): void }
}
interface Buffer {
  lines: LineList
  ybase: number
  ydisp: number
  y: number
}
interface Core {
  buffers: { normal: Buffer; active: Buffer }
}

function normalBuffer(term: Terminal): Buffer | null {
  const core = (term as unknown as { _core?: Core })._core
  const b = core?.buffers?.normal
  const ok = !!b && typeof b.ybase === 'number' && typeof b.ydisp === 'number' && typeof b.lines?.splice === 'function' && typeof b.lines.get === 'function'
  return ok ? b : null
}

/** Whether rows can be put in front of this terminal's (else it is rewritten). */
export const canPrepend = (term: Terminal) => normalBuffer(term) !== null

/**
 * The lines the emulator drops from the top of its normal buffer from now on:
 * past its scrollback limit as output goes on, or as a smaller screen trims.
 * `current` turns false when that buffer is no longer the emulator's (a
 * reset makes a new one) or its width changed (a reflow lays its lines out
 * anew): what its first line is can then no longer be counted.
 */
export interface TopDrops {
  dropped: number
  readonly current: boolean
  dispose(): void
}

/** Null when the emulator does not tell its drops. */
export function watchTopDrops(term: Terminal): TopDrops | null {
  const lines = normalBuffer(term)?.lines
  if (!lines || typeof lines.onTrim !== 'function') return null
  const cols = term.cols
  let reflowed = false
  const trims = lines.onTrim((n) => (drops.dropped += n))
  const resizes = term.onResize((size) => (reflowed ||= size.cols !== cols))
  const drops: TopDrops = {
    dropped: 0,
    get current() {
      return !reflowed && normalBuffer(term)?.lines === lines
    },
    dispose() {
      trims.dispose()
      resizes.dispose()
    },
  }
  return drops
}

/** Parsed rows of one page, at the width they were parsed for. */
export interface ParsedRows {
  cols: number
  lines: BufferLine[]
}

/**
 * Parses terminal text (rows each closed by a line ending) as a terminal of
 * `cols` columns lays it out. Costs the page, nothing else.
 */
export function parseRows(text: string, cols: number, rows: number): Promise<ParsedRows> {
  // Room for every row, wrapped at the width (a wide character takes two cells).
  let feeds = 0
  for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) feeds++
  const scrollback = feeds + Math.ceil((2 * text.length) / Math.max(1, cols)) + rows
  const scratch = new Terminal({ cols, rows, scrollback, allowProposedApi: true, convertEol: false })
  scratch.loadAddon(new Unicode11Addon())
  scratch.unicode.activeVersion = '11'
  return new Promise((resolve) => {
    scratch.write(text, () => {
      const b = normalBuffer(scratch)
      const lines: BufferLine[] = []
      if (b) {
        // The text's rows end with the cursor on the line after the last one.
        const count = b.ybase + b.y
        for (let i = 0; i < count; i++) {
          const line = b.lines.get(i)
          if (line) lines.push(line.clone())
        }
      }
      scratch.dispose()
      resolve({ cols, lines })
    })
  })
}

/** Raises the terminal's scrollback by `count` rows, up to `limit`. */
export function reserveRows(term: Terminal, count: number, limit: number) {
  const scrollback = term.options.scrollback ?? 0
  if (scrollback < limit) term.options.scrollback = Math.min(limit, scrollback + count)
}

/**
 * Puts parsed rows in front of the terminal's normal buffer, as many as its
 * scrollback has room for (`reserveRows`), the newest of them when not all
 * fit. The view stays on the text it showed and a selection on its text.
 * Returns how many rows went in.
 */
export function insertRows(term: Terminal, rows: ParsedRows): number {
  const b = normalBuffer(term)
  if (!b || rows.cols !== term.cols || !rows.lines.length) return 0
  const room = Math.max(0, b.lines.maxLength - b.lines.length)
  const lines = rows.lines.slice(Math.max(0, rows.lines.length - room))
  if (!lines.length) return 0
  const n = lines.length
  const selectAll = selectsAll(term)
  const sel = !selectAll && term.hasSelection() ? term.getSelectionPosition() : undefined
  b.lines.splice(0, 0, ...lines)
  b.ybase += n
  if (term.buffer.active.type === 'normal') {
    // Scrolling by the rows put in keeps the same text in view (the bottom
    // stays the bottom), and the emulator's scroll bar follows.
    term.scrollLines(n)
  } else b.ydisp += n
  if (selectAll) term.selectAll()
  else if (sel) term.select(sel.start.x, sel.start.y + n, (sel.end.y - sel.start.y) * term.cols + sel.end.x - sel.start.x)
  return n
}

function selectsAll(term: Terminal): boolean {
  const sel = term.hasSelection() ? term.getSelectionPosition() : undefined
  return !!sel && sel.start.x === 0 && sel.start.y === 0 && sel.end.y >= term.buffer.active.length - 1
}
