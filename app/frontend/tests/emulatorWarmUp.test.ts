import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, freshPinia } from './helpers'
import { FakeTerminal } from './fakeTerminal'
import { useConnectionStore } from '../src/features/connection/store'
import { disposeAll, entries } from '../src/terminal/terminals'
import { installEmulatorWarmUp, loadTerminals } from '../src/terminal/load'

vi.mock('@xterm/xterm', async () => (await import('./fakeTerminal')).xtermModule)
vi.mock('@xterm/addon-fit', async () => (await import('./fakeTerminal')).fitModule)
vi.mock('@xterm/addon-search', async () => (await import('./fakeTerminal')).searchModule)
vi.mock('@xterm/addon-serialize', async () => (await import('./fakeTerminal')).serializeModule)
vi.mock('@xterm/addon-unicode11', async () => (await import('./fakeTerminal')).unicodeModule)

const connected = { address: 'a:1', daemon_version: '1', platform: 'linux', connection_id: 'c1' }
// One frame, then the task after it.
const frameAndTask = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r)))
// The frame and task the warm-up waits for (the connect asks for it after
// its own first step), then the terminal module it loads.
const warmUpRan = () => frameAndTask().then(frameAndTask).then(() => loadTerminals())

beforeEach(() => {
  freshPinia()
  FakeTerminal.all = []
  fakeCore({ connect: () => connected })
  installEmulatorWarmUp()
})
afterEach(() => disposeAll())

describe('the emulator is warmed while the first fresh connect waits out its minimum', () => {
  it('one terminal is opened off screen, given a line and dropped, once per page; no session has a terminal by it', async () => {
    const conn = useConnectionStore()
    const done = conn.connect(['a:1'], 't')
    await warmUpRan()
    expect(FakeTerminal.all).toHaveLength(1)
    const [warm] = FakeTerminal.all
    expect(warm!.writes).toEqual(['x\r\n'])
    expect(warm!.element?.isConnected).toBe(false)
    expect(entries.size).toBe(0)
    await done
    expect(conn.connected).toBe(true)

    // The page's emulator code has run once: a later fresh connect opens none.
    await conn.disconnect()
    await conn.connect(['a:1'], 't')
    await warmUpRan()
    expect(FakeTerminal.all).toHaveLength(1)
  })
})
