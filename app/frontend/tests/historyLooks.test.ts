// The daemon's history rows carry their colours and attributes as SGR
// sequences: written into the real emulator as they are, a row the page
// shows after a reload (a new page: no cache, the daemon's rows) or pages in
// from further back looks as it did when the program drew it.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { IBufferCell, Terminal } from '@xterm/xterm'
import { fakeCore, freshPinia } from './helpers'
import { useSessionsStore } from '../src/features/sessions/store'
import { useConnectionStore } from '../src/features/connection/store'
import { cacheGet } from '../src/terminal/cache'
import { disposeAll, getOrCreate } from '../src/terminal/terminals'

vi.mock('../src/terminal/cache', () => ({ cacheGet: vi.fn(), cacheSet: vi.fn() }))

const GEN = 2
// A hang guard only: the emulator parses in tasks of its own.
const settle = { timeout: 30_000, interval: 5 }

// A cell's look, as a short text to compare.
function look(c: IBufferCell): string {
  const colour = (d: boolean, rgb: boolean, v: number) => (d ? '' : rgb ? `#${v.toString(16).padStart(6, '0')}` : `p${v}`)
  const flags = [[c.isBold(), 'b'], [c.isDim(), 'd'], [c.isItalic(), 'i'], [c.isUnderline(), 'u'], [c.isInverse(), 'v'], [c.isStrikethrough(), 's']]
    .filter(([on]) => on).map(([, f]) => f).join('')
  return `${colour(c.isFgDefault(), c.isFgRGB(), c.getFgColor())}/${colour(c.isBgDefault(), c.isBgRGB(), c.getBgColor())}/${flags}`
}

// Rows as the daemon sends them, and the text and the look of some of their
// cells (column: look) that the emulator shows.
const coloured = [
  { line: '\x1b[1;31mred bold\x1b[m plain', text: 'red bold plain', cells: { 0: 'p1//b', 7: 'p1//b', 9: '//' } },
  { line: '\x1b[38;2;1;2;3;48;5;200mrgb\x1b[m', text: 'rgb', cells: { 0: '#010203/p200/', 3: '//' } },
  { line: '\x1b[2;3;4;7;9mall\x1b[22;23mx\x1b[m', text: 'allx', cells: { 0: '//diuvs', 3: '//uvs' } },
  { line: 'ab\x1b[44m\x1b[K\x1b[m', text: 'ab', cells: { 1: '//', 2: '/p4/', 79: '/p4/' } },
  { line: 'plain row', text: 'plain row', cells: { 0: '//' } },
]
const lines = coloured.map((c) => c.line)

function rowsOf(term: Terminal, first: number, count: number) {
  const b = term.buffer.normal
  const cell = b.getLine(0)!.getCell(0)!
  return Array.from({ length: count }, (_, i) => {
    const line = b.getLine(first + i)!
    const cells: Record<number, string> = {}
    for (const x of Object.keys(coloured[i % coloured.length].cells).map(Number)) cells[x] = look(line.getCell(x, cell)!)
    return { text: line.translateToString(true), cells }
  })
}
const expected = (times: number) =>
  Array.from({ length: times }, () => coloured.map(({ text, cells }) => ({ text, cells }))).flat()

beforeEach(() => {
  freshPinia()
  vi.mocked(cacheGet).mockResolvedValue(null)
})
afterEach(() => disposeAll())

/** A new page's terminal showing the daemon's tail: the coloured rows at 100 to 104. */
async function reloaded() {
  fakeCore()
  const s = useSessionsStore()
  s.handleSessionList({ sessions: [{ id: 'a', mode: 'pty', pty_cols: 80, pty_rows: 24 }] })
  useConnectionStore().connected = true
  const term = getOrCreate('a', null).term as Terminal
  const h = s.getSessionHistory('a')
  s.handleSessionHistory({ session_id: 'a', lines: [...lines, ''], more: false, last_seq: 9, generation: GEN, start_row: 100, total_rows: 106 })
  await h
  await vi.waitFor(() => expect(term.buffer.normal.getLine(4)?.translateToString(true)).toBe('plain row'), settle)
  return { s, term }
}

describe('coloured history rows', () => {
  it('look as they did in a page loaded anew', async () => {
    const { term } = await reloaded()
    expect(rowsOf(term, 0, coloured.length)).toEqual(expected(1))
  })

  it('look as they did when paged in from further back, and the rows shown keep their looks', async () => {
    const { s, term } = await reloaded()
    s.handleSessionHistoryPage({ session_id: 'a', lines, stale: false, generation: GEN, start_row: 95, total_rows: 106 })
    await vi.waitFor(() => expect(s.historyPaging.a?.startRow).toBe(95), settle)
    await vi.waitFor(() => expect(term.buffer.normal.getLine(9)?.translateToString(true)).toBe('plain row'), settle)
    expect(rowsOf(term, 0, 2 * coloured.length)).toEqual(expected(2))
  })
})
