// Against the real xterm.js: while a mouse pointer rests on the rows, the
// emulator is asked again for a link under it only once new text with a
// path has come to rest there, not for every render of a flood.
import { describe, expect, it, vi } from 'vitest'
import type { Terminal } from '@xterm/xterm'
import { POINTER_QUIET_MS, registerFilePathLinks } from '../src/terminal/pathLinks'
import { realTerminals, write } from './realTerminal'

const frames = (n = 2) =>
  new Promise<void>((r) => {
    const next = (left: number) => (left ? requestAnimationFrame(() => next(left - 1)) : r())
    next(n)
  })
const openTerminal = realTerminals(frames)

// 40 × 5 cells of 10 × 20 pixels.
const CELL_W = 10
const CELL_H = 20

/** The terminal with path links, its rows laid out, and its re-checks counted (each a hit test). */
async function linkedTerminal() {
  const term = await openTerminal()
  const screen = term.element!.querySelector<HTMLElement>('.xterm-screen')!
  vi.spyOn(screen, 'getBoundingClientRect').mockReturnValue(new DOMRect(0, 0, 40 * CELL_W, 5 * CELL_H))
  const hitTests = vi.spyOn(document, 'elementFromPoint').mockReturnValue(screen)
  const links = registerFilePathLinks(term, () => ({ nodeId: 'n', nodeLabel: 'n' }))
  const rest = (row: number) => {
    const ev = new PointerEvent('pointermove', { clientX: 5 * CELL_W + 1, clientY: row * CELL_H + 1, pointerType: 'mouse' })
    Object.defineProperty(ev, 'isTrusted', { value: true })
    screen.dispatchEvent(ev)
  }
  return { term, rest, rechecks: () => hitTests.mock.calls.length, dispose: () => links.dispose() }
}

/** A flood of `lines` lines, each naming a file, as a program prints them: a chunk every few milliseconds. */
async function flood(term: Terminal, lines: number, perChunk = 4) {
  for (let i = 0; i < lines; i += perChunk) {
    const chunk = Array.from({ length: perChunk }, (_, j) => `built /src/file${i + j}.ts\r\n`).join('')
    await write(term, chunk)
    await new Promise((r) => setTimeout(r, 4))
  }
}

/** Past the quiet time, and a frame more. */
const settled = async () => {
  await new Promise((r) => setTimeout(r, POINTER_QUIET_MS + 20))
  await frames(2)
}

describe('path links under a resting pointer', () => {
  it('a flood scrolling under the pointer asks again once, after it stops', async () => {
    const { term, rest, rechecks, dispose } = await linkedTerminal()
    await write(term, 'start\r\n')
    rest(2)
    await flood(term, 600)
    await settled()
    // Its last text, a path under the pointer, is looked at.
    expect(rechecks()).toBe(1)
    dispose()
  })

  it('text with a path arriving under the resting pointer is looked at once; text without one, or a pointer that moves, is not', async () => {
    const { term, rest, rechecks, dispose } = await linkedTerminal()
    await write(term, 'a\r\nb\r\nc\r\n')
    rest(3)
    const cases: [string, () => Promise<void>, number][] = [
      ['no path under the pointer', () => write(term, 'plain words\r\n'), 0],
      ['a path comes under it', () => write(term, 'see /tmp/notes.md\r\n'), 1],
      ['a render of its row with the same text', () => write(term, '\x1b[4;1H\x1b[1;1H'), 0],
      ['the pointer moves there (the emulator looks itself)', async () => rest(2), 0],
      ['another path comes under it', () => write(term, '\x1b[5;1Hopen /tmp/other.txt\r\n'), 1],
    ]
    for (const [what, step, expected] of cases) {
      const before = rechecks()
      await step()
      await settled()
      expect(rechecks() - before, what).toBe(expected)
    }
    dispose()
  })
})
