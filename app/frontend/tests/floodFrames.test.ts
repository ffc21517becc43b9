// Against the real xterm.js: while output floods, the rows are rendered at
// most once per FLOOD_FRAME_MS however many frames come; once the flood is
// over the render owed comes in the next frame, and the rows show the last
// output. Off a flood every frame renders as before.
import { describe, expect, it, vi } from 'vitest'
import { Terminal } from '@xterm/xterm'
import { FLOOD_FRAME_MS, holdFloodFrames, renderDebouncerOf } from '../src/terminal/floodFrames'
import { createPacer } from '../src/terminal/pacer'
import { realTerminals, write } from './realTerminal'

const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()))
const openTerminal = realTerminals(frame)
const rows = (term: Terminal) => term.element!.querySelector('.xterm-rows')!.textContent ?? ''
type Rows = { _renderRows(start: number, end: number): void }
const renderService = (term: Terminal) => (term as unknown as { _core: { _renderService: Rows } })._core._renderService

/** Each frame: a line of output and the frame; how many renders the frames made. */
async function rendersOver(term: Terminal, frames: number, step: (i: number) => void): Promise<number> {
  const spy = vi.spyOn(renderService(term), '_renderRows')
  for (let i = 0; i < frames; i++) {
    step(i)
    await write(term, `line ${i}\r\n`)
    await frame()
  }
  const n = spy.mock.calls.length
  spy.mockRestore()
  return n
}

describe('renders held during a flood', () => {
  it('finds the render debouncer of an opened emulator only, and says so when it is not there', async () => {
    expect(renderDebouncerOf(await openTerminal())).not.toBeNull()
    expect(renderDebouncerOf(new Terminal())).toBeNull()
    expect(holdFloodFrames(new Terminal(), () => true)).toBe(false)
  })

  it.each([
    // [case, flooding, the clock's step a frame, renders over 10 frames at most, at least]
    ['no flood: every frame renders', false, 5, 10, 10],
    ['a flood: one render per FLOOD_FRAME_MS', true, FLOOD_FRAME_MS / 5, 2, 2],
    ['a flood on a slow clock: every frame is past the wait', true, FLOOD_FRAME_MS, 10, 10],
  ])('%s', async (_, flooding, step, most, least) => {
    const term = await openTerminal()
    let now = 1000
    expect(holdFloodFrames(term, () => flooding, () => now)).toBe(true)
    const n = await rendersOver(term, 10, () => (now += step))
    expect(n).toBeLessThanOrEqual(most)
    expect(n).toBeGreaterThanOrEqual(least)
  })

  it('the render held at the flood\'s end comes in the next frame, with every row written', async () => {
    const term = await openTerminal()
    let now = 1000
    let flooding = true
    holdFloodFrames(term, () => flooding, () => now)
    await rendersOver(term, 3, () => (now += 1))
    await write(term, 'the last line')
    await frame()
    expect(rows(term)).not.toContain('the last line')
    flooding = false
    await frame()
    expect(rows(term)).toContain('the last line')
    expect(rows(term)).toContain('line 2')
  })

  it('a held render is cancelled with the emulator', async () => {
    const term = await openTerminal()
    holdFloodFrames(term, () => true, () => 1000)
    await rendersOver(term, 2, () => {})
    const cancel = vi.spyOn(window, 'cancelAnimationFrame')
    term.dispose()
    expect(cancel).toHaveBeenCalled()
    cancel.mockRestore()
  })
})

describe('a render during a flood is drawn over frames, a few rows each', () => {
  /** A clock past the wait at each look. */
  const pastTheWait = () => {
    let t = 0
    return () => (t += FLOOD_FRAME_MS)
  }
  type Core = { _core: { viewport: { syncScrollArea(immediate?: boolean): void }; _renderService: Rows } }
  const core = (term: Terminal) => (term as unknown as Core)._core

  /** The rows each frame drew, as [first, last], over `frames` frames after a line of output. */
  async function drawnOver(term: Terminal, frames: number): Promise<[number, number][]> {
    const spy = vi.spyOn(renderService(term), '_renderRows')
    await write(term, 'one more line\r\n')
    const drawn: [number, number][] = []
    for (let i = 0; i < frames; i++) {
      await frame()
      drawn.push(...(spy.mock.calls.splice(0) as [number, number][]))
    }
    spy.mockRestore()
    return drawn
  }

  it.each([
    // [case, rows a frame, the parts drawn, top to bottom]
    ['two rows a frame: the five rows over three frames', 2, [[0, 1], [2, 3], [4, 4]]],
    ['four rows a frame: over two', 4, [[0, 3], [4, 4]]],
    ['as many as the terminal has: in one', 5, [[0, 4]]],
  ])('%s', async (_, perFrame, parts) => {
    const term = await openTerminal()
    // A full screen: the next line scrolls every row.
    await write(term, 'row\r\n'.repeat(6))
    await frame()
    holdFloodFrames(term, () => true, pastTheWait(), perFrame)
    // The render asked for by the write starts in the next frame; its parts follow in the frames after it.
    expect(await drawnOver(term, 4)).toEqual(parts)
  })

  it('the rows left undrawn when the flood ends are drawn in the next frame, with the last output', async () => {
    const term = await openTerminal()
    let flooding = true
    holdFloodFrames(term, () => flooding, pastTheWait(), 2)
    const spy = vi.spyOn(renderService(term), '_renderRows')
    await write(term, 'a\r\nb\r\nc\r\nd\r\ne')
    await frame()
    expect(spy.mock.calls).toEqual([[0, 1]])
    flooding = false
    await frame()
    expect(spy.mock.calls.slice(1)).toEqual([[2, 4]])
    expect(rows(term)).toContain('e')
    expect(rows(term)).toContain('a')
    spy.mockRestore()
  })

  it('a view scrolled up, whose rows the output does not change, still has its scroll area synced', async () => {
    const term = await openTerminal()
    await write(term, 'row\r\n'.repeat(20))
    await frame()
    term.scrollLines(-10)
    await frame()
    const sync = vi.spyOn(core(term).viewport, 'syncScrollArea')
    holdFloodFrames(term, () => true, pastTheWait())
    const spy = vi.spyOn(renderService(term), '_renderRows')
    await write(term, 'below the view\r\n'.repeat(3))
    await frame()
    await frame()
    expect(spy).not.toHaveBeenCalled()
    expect(sync).toHaveBeenCalledWith(true)
    spy.mockRestore()
  })

  it('the scroll area is synced in the frame that starts a render, and at once after the flood', async () => {
    const term = await openTerminal()
    const sync = vi.spyOn(core(term).viewport, 'syncScrollArea')
    let now = 1000
    let flooding = true
    holdFloodFrames(term, () => flooding, () => now)
    // Each line scrolls the terminal: xterm.js asks for a sync each time.
    const renders = await rendersOver(term, 10, () => (now += FLOOD_FRAME_MS / 5))
    expect(sync.mock.calls.length).toBeLessThanOrEqual(renders)
    expect(sync.mock.calls.every(([immediate]) => immediate === true)).toBe(true)
    flooding = false
    sync.mockClear()
    await write(term, 'the last line\r\n')
    await frame()
    expect(sync).toHaveBeenCalled()
    expect(rows(term)).toContain('the last line')
    sync.mockRestore()
  })
})

describe('a flood through the pacer, then a keystroke\'s echo', () => {
  it('the echo is drawn in the first frame after the emulator parsed it, with the flood\'s last rows', async () => {
    const term = await openTerminal()
    const out = createPacer(term)
    holdFloodFrames(term, () => out.pending, undefined, 2)
    const flood = Array.from({ length: 3000 }, (_, i) => `flood line ${i}\r\n`).join('')
    out.write(flood)
    const echoed = new Promise<void>((r) => out.write('$ typed', r))
    // Frames come while the flood is parsed: renders are held and drawn in parts meanwhile.
    await frame()
    await echoed
    expect(out.pending).toBe(false)
    await frame()
    expect(rows(term)).toContain('$ typed')
    expect(rows(term)).toContain('flood line 2999')
    expect(rows(term)).toContain('flood line 2996')
  })
})
