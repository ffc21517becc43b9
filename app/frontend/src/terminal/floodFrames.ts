import type { Terminal } from '@xterm/xterm'

// While a flood of output comes, xterm.js's DOM renderer draws every row in
// every frame the parse leaves room for. In WebKitGTK a frame of a 40-row
// terminal costs about 20 ms (the rows built, laid out and painted), more
// than a parse batch: paced into short tasks, a flood drew a frame every
// other batch and rendered 25 % slower than with the emulator's own long
// tasks. While the emulator has output waiting to be parsed, its renders
// are held to one per FLOOD_FRAME_MS; the rows to draw add up meanwhile,
// and the render after the flood comes in the next frame as before.
//
// Even so, one frame drawing all 40 rows took 25-50 ms of the page's thread
// in WebKitGTK on a busy machine (its paint grows with the rows drawn), and
// a parse batch on either side of it made the longest stall. During a flood
// a frame draws at most FLOOD_ROWS_PER_FRAME rows: the rest of that render
// is drawn in the frames right after it, top to bottom. The scroll area is
// synced in the frame that starts a render, not in every frame (each sync
// read the viewport's height, a layout of its own).

export const FLOOD_FRAME_MS = 50
export const FLOOD_ROWS_PER_FRAME = 20

interface Debouncer {
  _innerRefresh(): void
  _animationFrame?: number
  _rowStart?: number
  _rowEnd?: number
  _rowCount?: number
}

interface Viewport {
  syncScrollArea(immediate?: boolean): void
}

/** The emulator's render debouncer, where this version of xterm.js keeps it; null elsewhere. */
export function renderDebouncerOf(term: Terminal): Debouncer | null {
  type Core = { _core?: { _renderService?: { _renderDebouncer?: Partial<Debouncer> } } }
  const d = (term as unknown as Core)._core?._renderService?._renderDebouncer
  return typeof d?._innerRefresh === 'function' ? (d as Debouncer) : null
}

/** The emulator's viewport (its scroll area), where this version of xterm.js keeps it; null elsewhere. */
export function viewportOf(term: Terminal): Viewport | null {
  type Core = { _core?: { viewport?: Partial<Viewport> } }
  const v = (term as unknown as Core)._core?.viewport
  return typeof v?.syncScrollArea === 'function' ? (v as Viewport) : null
}

/**
 * Holds the emulator's renders to one per FLOOD_FRAME_MS while `flooding()`,
 * each drawn over frames of at most `rowsPerFrame` rows. False when its
 * render debouncer is not where it was looked for (it then renders every
 * frame as before).
 */
export function holdFloodFrames(term: Terminal, flooding: () => boolean, clock: () => number = () => performance.now(), rowsPerFrame = FLOOD_ROWS_PER_FRAME): boolean {
  const found = renderDebouncerOf(term)
  if (!found) return false
  const debouncer = found
  const render = debouncer._innerRefresh.bind(debouncer)
  let last = -Infinity
  // Rows of the render in progress not drawn yet, first to last.
  let owed: { from: number; to: number } | null = null

  const again = () => (debouncer._animationFrame = requestAnimationFrame(() => debouncer._innerRefresh()))

  const viewport = viewportOf(term)
  let syncOwed = false
  const sync = viewport?.syncScrollArea.bind(viewport)
  if (viewport && sync)
    viewport.syncScrollArea = (immediate = false) => {
      if (immediate || !flooding()) {
        syncOwed = false
        return sync(immediate)
      }
      syncOwed = true
      // Output below a view scrolled up asks for no render: the sync gets a frame of its own.
      if (debouncer._animationFrame === undefined) again()
    }
  const syncNow = () => {
    if (!syncOwed || !sync) return
    syncOwed = false
    sync(true)
  }

  /** Draws the next rows owed; the rows asked for meanwhile stay asked for. */
  function drawPart() {
    const { from, to } = owed!
    const end = Math.min(to, from + rowsPerFrame - 1, (debouncer._rowCount ?? to + 1) - 1)
    const [start, stop] = [debouncer._rowStart, debouncer._rowEnd]
    owed = end < to ? { from: end + 1, to } : null
    if (end >= from) {
      debouncer._rowStart = from
      debouncer._rowEnd = end
      render()
      debouncer._rowStart = start
      debouncer._rowEnd = stop
    }
    if (owed || start !== undefined) again()
  }

  debouncer._innerRefresh = () => {
    if (!flooding()) {
      // Whatever a flood left undrawn is drawn with the rest, now.
      if (owed) {
        debouncer._rowStart = Math.min(owed.from, debouncer._rowStart ?? owed.from)
        debouncer._rowEnd = Math.max(owed.to, debouncer._rowEnd ?? owed.to)
        debouncer._rowCount ??= owed.to + 1
        owed = null
      }
      last = clock()
      syncNow()
      return render()
    }
    if (owed) return drawPart()
    const now = clock()
    // Still owed: asked again for the next frame, so no other request starts one.
    if (now - last < FLOOD_FRAME_MS) return void again()
    last = now
    syncNow()
    if (debouncer._rowStart === undefined || debouncer._rowEnd === undefined) return render()
    owed = { from: Math.max(0, debouncer._rowStart), to: debouncer._rowEnd }
    debouncer._rowStart = debouncer._rowEnd = undefined
    drawPart()
  }
  return true
}
