import type { Terminal } from '@xterm/xterm'

// While a flood of output comes, xterm.js's DOM renderer draws every row in
// every frame the parse leaves room for. In WebKitGTK a frame of a 40-row
// terminal costs about 20 ms (the rows built, laid out and painted), more
// than a parse batch: paced into short tasks, a flood drew a frame every
// other batch and rendered 25 % slower than with the emulator's own long
// tasks. While the emulator has output waiting to be parsed, its renders
// are held to one per FLOOD_FRAME_MS; the rows to draw add up meanwhile,
// and the render after the flood comes in the next frame as before.

export const FLOOD_FRAME_MS = 50

interface Debouncer {
  _innerRefresh(): void
  _animationFrame?: number
}

/** The emulator's render debouncer, where this version of xterm.js keeps it; null elsewhere. */
export function renderDebouncerOf(term: Terminal): Debouncer | null {
  type Core = { _core?: { _renderService?: { _renderDebouncer?: Partial<Debouncer> } } }
  const d = (term as unknown as Core)._core?._renderService?._renderDebouncer
  return typeof d?._innerRefresh === 'function' ? (d as Debouncer) : null
}

/**
 * Holds the emulator's renders to one per FLOOD_FRAME_MS while `flooding()`.
 * False when its render debouncer is not where it was looked for (it then
 * renders every frame as before).
 */
export function holdFloodFrames(term: Terminal, flooding: () => boolean, clock: () => number = () => performance.now()): boolean {
  const debouncer = renderDebouncerOf(term)
  if (!debouncer) return false
  const render = debouncer._innerRefresh.bind(debouncer)
  let last = -Infinity
  debouncer._innerRefresh = () => {
    const now = clock()
    if (flooding() && now - last < FLOOD_FRAME_MS) {
      // Still owed: asked again for the next frame, so no other request starts one.
      debouncer._animationFrame = requestAnimationFrame(() => debouncer._innerRefresh())
      return
    }
    last = now
    render()
  }
  return true
}
