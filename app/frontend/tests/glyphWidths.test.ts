// The printable characters' widths are measured into the real emulator's
// renderer ahead of the rows that show them, a few per task, and the
// measuring stops once the emulator is gone.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { Terminal } from '@xterm/xterm'
import { GLYPHS_PER_TASK, measureGlyphsAhead, PRINTABLE_ASCII, widthCacheOf } from '../src/terminal/glyphWidths'

const opened: Terminal[] = []
function openTerminal(): Terminal {
  const parent = document.createElement('div')
  document.body.appendChild(parent)
  const term = new Terminal({ cols: 40, rows: 5 })
  term.open(parent)
  opened.push(term)
  return term
}
afterEach(() => {
  for (const t of opened.splice(0)) t.dispose()
  document.body.replaceChildren()
})

describe('glyph widths measured ahead', () => {
  it('finds the width cache of the installed xterm.js renderer, and none once the emulator is disposed', () => {
    const term = openTerminal()
    expect(widthCacheOf(term)).not.toBeNull()
    term.dispose()
    expect(widthCacheOf(term)).toBeNull()
    expect(widthCacheOf(new Terminal())).toBeNull()
  })

  it('asks every printable ASCII character once, at most GLYPHS_PER_TASK in a task', async () => {
    const term = openTerminal()
    const asked: string[] = []
    vi.spyOn(widthCacheOf(term)!, 'get').mockImplementation((c) => (asked.push(c), 8))
    const perTask: number[] = []
    let before = 0
    const nextTask = async () => {
      perTask.push(asked.length - before)
      before = asked.length
    }
    expect(await measureGlyphsAhead(term, PRINTABLE_ASCII, nextTask)).toBe(95)
    perTask.push(asked.length - before)
    expect(asked.join('')).toBe(' !"#$%&\'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`abcdefghijklmnopqrstuvwxyz{|}~')
    expect(Math.max(...perTask)).toBe(GLYPHS_PER_TASK)
    expect(perTask.slice(1).reduce((a, b) => a + b, 0)).toBe(95)
  })

  it('stops when the emulator is disposed between two tasks', async () => {
    const term = openTerminal()
    const asked: string[] = []
    vi.spyOn(widthCacheOf(term)!, 'get').mockImplementation((c) => (asked.push(c), 8))
    let tasks = 0
    const nextTask = async () => void (++tasks === 2 && term.dispose())
    expect(await measureGlyphsAhead(term, PRINTABLE_ASCII, nextTask)).toBe(GLYPHS_PER_TASK)
    expect(asked.length).toBe(GLYPHS_PER_TASK)
  })
})
