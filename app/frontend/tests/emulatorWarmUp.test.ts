import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, freshPinia } from './helpers'
import { FakeTerminal } from './fakeTerminal'
import { useConnectionStore } from '../src/features/connection/store'
import { useSessionsStore } from '../src/features/sessions/store'
import { disposeAll, entries, getOrCreate } from '../src/terminal/terminals'
import { fontSize } from '../src/terminal/settings'
import { cacheGet } from '../src/terminal/cache'
import { installEmulatorWarmUp, loadTerminals } from '../src/terminal/load'

vi.mock('@xterm/xterm', async () => (await import('./fakeTerminal')).xtermModule)
vi.mock('@xterm/addon-fit', async () => (await import('./fakeTerminal')).fitModule)
vi.mock('@xterm/addon-search', async () => (await import('./fakeTerminal')).searchModule)
vi.mock('@xterm/addon-serialize', async () => (await import('./fakeTerminal')).serializeModule)
vi.mock('@xterm/addon-unicode11', async () => (await import('./fakeTerminal')).unicodeModule)
vi.mock('../src/terminal/cache', () => ({ cacheGet: vi.fn(async () => null), cacheSet: vi.fn() }))

const connected = { address: 'a:1', daemon_version: '1', platform: 'linux', connection_id: 'c1' }
// One frame, then the task after it.
const frameAndTask = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r)))
// The frame and task the warm-up waits for (the connect asks for it after
// its own first step), then the terminal module it loads, then the task the
// spare is opened in.
const warmUpRan = () => frameAndTask().then(frameAndTask).then(() => loadTerminals()).then(frameAndTask)
// Parked: in the page, under the hidden place off screen, in no pane's slot.
const parked = (el: HTMLElement | undefined) => {
  let hidden = false
  for (let p = el?.parentElement; p; p = p.parentElement) hidden ||= p.style.visibility === 'hidden' && p.style.position === 'fixed'
  return !!el?.isConnected && hidden && !el.closest('[data-testid="terminal-slot"]')
}

beforeEach(() => {
  freshPinia()
  FakeTerminal.all = []
  vi.mocked(cacheGet).mockClear()
  fakeCore({ connect: () => connected })
  installEmulatorWarmUp(() => 'first')
})
afterEach(() => disposeAll())

describe('the emulator is warmed while the first fresh connect waits out its minimum', () => {
  it('one terminal is opened off screen, given a line and dropped, and a spare opened and kept unwritten, once per page; no session has a terminal by it', async () => {
    const conn = useConnectionStore()
    const done = conn.connect(['a:1'], 't')
    await warmUpRan()
    expect(FakeTerminal.all).toHaveLength(2)
    const [warm, spare] = FakeTerminal.all
    expect(warm!.writes).toEqual(['x\r\n'])
    expect(warm!.element?.isConnected).toBe(false)
    expect(spare!.writes).toEqual([])
    expect(parked(spare!.element)).toBe(true)
    // The first screen's session's cached record is read meanwhile.
    expect(vi.mocked(cacheGet).mock.calls).toEqual([['first']])
    // Nothing of it shows while the connect waits.
    expect(conn.connected).toBe(false)
    expect(entries.size).toBe(0)
    await done
    expect(conn.connected).toBe(true)

    // The first session's terminal takes the spare, at its record's size and
    // the settings in force by then; the next opens its own.
    useSessionsStore().handleSessionList({ sessions: [
      { id: 'first', mode: 'pty', pty_cols: 120, pty_rows: 40 }, { id: 'next', mode: 'pty', pty_cols: 100, pty_rows: 30 },
    ] })
    fontSize.value += 3
    const first = getOrCreate('first', null)
    expect(first.term).toBe(spare)
    expect([spare!.cols, spare!.rows, spare!.options.fontSize]).toEqual([120, 40, fontSize.value])
    expect(FakeTerminal.all).toHaveLength(2)
    const next = getOrCreate('next', null)
    expect(FakeTerminal.all).toEqual([warm, spare, next.term])

    // The page's emulator code has run once: a later fresh connect opens none.
    vi.mocked(cacheGet).mockClear()
    disposeAll()
    await conn.disconnect()
    await conn.connect(['a:1'], 't')
    await warmUpRan()
    expect(FakeTerminal.all).toHaveLength(3)
    expect(vi.mocked(cacheGet)).not.toHaveBeenCalled()
  })
})
