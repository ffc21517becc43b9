// The spare emulator opened while the first fresh connect waits out its
// minimum has its glyph widths measured then too: each measure lays the page
// out, and after the connect they fell between the first screen's layouts
// and held its prompt back. A file of its own: the warm-up runs once a page.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, freshPinia } from './helpers'
import { FakeTerminal } from './fakeTerminal'
import { useConnectionStore } from '../src/features/connection/store'
import { useSessionsStore } from '../src/features/sessions/store'
import { disposeAll, entries, getOrCreate } from '../src/terminal/terminals'
import { installEmulatorWarmUp, loadTerminals } from '../src/terminal/load'
import { PRINTABLE_ASCII } from '../src/terminal/glyphWidths'

vi.mock('@xterm/xterm', async () => (await import('./fakeTerminal')).xtermModule)
vi.mock('@xterm/addon-fit', async () => (await import('./fakeTerminal')).fitModule)
vi.mock('@xterm/addon-search', async () => (await import('./fakeTerminal')).searchModule)
vi.mock('@xterm/addon-serialize', async () => (await import('./fakeTerminal')).serializeModule)
vi.mock('@xterm/addon-unicode11', async () => (await import('./fakeTerminal')).unicodeModule)
vi.mock('../src/terminal/cache', () => ({ cacheGet: vi.fn(async () => null), cacheSet: vi.fn() }))

const task = () => new Promise((r) => setTimeout(r))
const frameAndTask = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r)))
// The warm-up's frame and task, the terminal module, the spare's task.
const warmUpRan = () => frameAndTask().then(frameAndTask).then(() => loadTerminals()).then(frameAndTask)
// The tasks the widths are measured in (a few characters each), and more.
const measuringTasks = async () => {
  for (let i = 0; i <= PRINTABLE_ASCII.length; i++) await task()
}

beforeEach(() => {
  freshPinia()
  FakeTerminal.all = []
  FakeTerminal.measures = true
  fakeCore({ connect: () => ({ address: 'a:1', daemon_version: '1', platform: 'linux', connection_id: 'c1' }) })
  installEmulatorWarmUp(() => 'first')
})
afterEach(() => {
  FakeTerminal.measures = false
  disposeAll()
})

describe('glyph widths of the spare emulator', () => {
  it('are measured while the connect waits, with no terminal shown; the first terminal takes them and measures none again; the next measures its own', async () => {
    const conn = useConnectionStore()
    const done = conn.connect(['a:1'], 't')
    await warmUpRan()
    await measuringTasks()
    const [warm, spare] = FakeTerminal.all
    expect(warm!.widthsAsked).toEqual([])
    expect(spare!.widthsAsked).toEqual(PRINTABLE_ASCII)
    expect(conn.connected).toBe(false)
    expect(entries.size).toBe(0)
    await done

    useSessionsStore().handleSessionList({ sessions: [
      { id: 'first', mode: 'pty', pty_cols: 120, pty_rows: 40 }, { id: 'next', mode: 'pty', pty_cols: 100, pty_rows: 30 },
    ] })
    const first = getOrCreate('first', null)
    expect(first.term).toBe(spare)
    const next = getOrCreate('next', null)
    await Promise.all([first.contentsLoaded, next.contentsLoaded])
    await measuringTasks()
    expect(spare!.widthsAsked).toEqual(PRINTABLE_ASCII)
    expect((next.term as unknown as FakeTerminal).widthsAsked).toEqual(PRINTABLE_ASCII)
  })
})
