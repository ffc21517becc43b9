import type { Terminal } from '@xterm/xterm'

// xterm.js's DOM renderer measures a character's width the first time a row
// shows it, each with a layout of its own inside the frame that draws the
// row: the first screen of a run of new text spent 20 ms and more of one
// frame on it. The printable ASCII characters are measured ahead instead,
// a few per task while the page is idle.

interface WidthCache {
  get(c: string, bold: boolean, italic: boolean): number
}

/** The renderer's width cache, where this version of xterm.js keeps it; null elsewhere. */
export function widthCacheOf(term: Terminal): WidthCache | null {
  type Core = { _core?: { _renderService?: { _renderer?: { value?: { _widthCache?: Partial<WidthCache> } } } } }
  const cache = (term as unknown as Core)._core?._renderService?._renderer?.value?._widthCache
  return typeof cache?.get === 'function' ? (cache as WidthCache) : null
}

export const PRINTABLE_ASCII = Array.from({ length: 0x7f - 0x20 }, (_, i) => String.fromCharCode(0x20 + i))
// Each measure is a layout of the measuring element only: a few dozen stay
// within a short task.
export const GLYPHS_PER_TASK = 24

/**
 * Measures `chars` into the emulator's width cache, GLYPHS_PER_TASK per
 * task. A character already measured costs nothing; an emulator disposed
 * meanwhile, or a renderer without the cache, ends it. Resolves with the
 * number of characters asked for.
 */
export async function measureGlyphsAhead(term: Terminal, chars: readonly string[] = PRINTABLE_ASCII, nextTask = () => new Promise<void>((r) => setTimeout(r, 0))): Promise<number> {
  let asked = 0
  for (let at = 0; at < chars.length; at += GLYPHS_PER_TASK) {
    await nextTask()
    const cache = widthCacheOf(term)
    if (!cache) break
    for (const c of chars.slice(at, at + GLYPHS_PER_TASK)) cache.get(c, false, false), asked++
  }
  return asked
}
