// Against the real xterm.js: while output floods, the rows are rendered at
// most once per FLOOD_FRAME_MS however many frames come; once the flood is
// over the render owed comes in the next frame, and the rows show the last
// output. Off a flood every frame renders as before.
import { describe, expect, it, vi } from 'vitest'
import { Terminal } from '@xterm/xterm'
import { FLOOD_FRAME_MS, holdFloodFrames, renderDebouncerOf } from '../src/terminal/floodFrames'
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
