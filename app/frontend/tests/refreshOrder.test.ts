// After a connect the first screen asks first: the other views' refreshes
// wait for the session list and for the snapshot the terminal it shows asks
// for (once its first contents are chosen) to come, and are never dropped.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, freshPinia } from './helpers'
import { FakeTerminal } from './fakeTerminal'
import { useSessionsStore } from '../src/features/sessions/store'
import { useConnectionStore } from '../src/features/connection/store'
import { cacheGet, type CacheRecord } from '../src/terminal/cache'
import { disposeAll, getOrCreate } from '../src/terminal/terminals'
import { afterFirstScreen, FIRST_SCREEN_HOLD_MAX_MS, holdForFirstScreen } from '../src/features/connection/firstScreen'
import type { SessionInfo } from '../src/stores/types'

vi.mock('@xterm/xterm', async () => (await import('./fakeTerminal')).xtermModule)
vi.mock('@xterm/addon-fit', async () => (await import('./fakeTerminal')).fitModule)
vi.mock('@xterm/addon-search', async () => (await import('./fakeTerminal')).searchModule)
vi.mock('@xterm/addon-serialize', async () => (await import('./fakeTerminal')).serializeModule)
vi.mock('@xterm/addon-unicode11', async () => (await import('./fakeTerminal')).unicodeModule)
vi.mock('../src/terminal/cache', () => ({ cacheGet: vi.fn(), cacheSet: vi.fn() }))

const pty = (id: string): SessionInfo => ({ id, mode: 'pty', pty_cols: 80, pty_rows: 24 })
const record = (id: string): CacheRecord => ({ session_id: id, last_seq: 3, snapshot: 'CACHED', cached_at: 0, cols: 80 })
let readCache: (r: CacheRecord | null) => void

const snapshotCame = (sessions: ReturnType<typeof useSessionsStore>) =>
  sessions.handleSessionHistory({ session_id: 'a', lines: ['$ '], more: false, last_seq: 5 })

beforeEach(() => {
  freshPinia()
  vi.useFakeTimers()
  FakeTerminal.all = []
  vi.mocked(cacheGet).mockReset()
  vi.mocked(cacheGet).mockImplementation(() => new Promise((resolve) => (readCache = resolve)))
})
afterEach(() => {
  disposeAll()
  vi.useRealTimers()
})

/** The commands sent, with "lists" where a held refresh went; the screen shows session `shown`'s terminal. */
function setUp(shown: string | null = 'a') {
  const core = fakeCore()
  useConnectionStore().connected = true
  const sessions = useSessionsStore()
  const held = holdForFirstScreen(() => shown)
  let released = false
  afterFirstScreen().then(() => {
    released = true
    core.calls.push({ cmd: 'lists', args: {} })
  })
  return { core, sessions, held, isReleased: () => released, sent: () => core.calls.map((c) => c.cmd) }
}

describe('the other views refresh after the first screen has asked for what it shows', () => {
  it('with no hold begun, at once', async () => {
    let released = false
    afterFirstScreen().then(() => (released = true))
    await Promise.resolve()
    expect(released).toBe(true)
  })

  it.each([
    ['a cache miss: the snapshot is asked for as the terminal is made', null],
    ['a cached screen: the snapshot is asked for once the screen is written', record('a')],
  ])('after the session list, its render and its terminal\'s snapshot: %s', async (_, cached) => {
    const { sessions, isReleased, sent } = setUp()
    await vi.advanceTimersByTimeAsync(FIRST_SCREEN_HOLD_MAX_MS / 2)
    expect(isReleased()).toBe(false)
    sessions.handleSessionList({ sessions: [pty('a')] })
    // The render the list causes makes the terminal, before the task after it.
    getOrCreate('a', null)
    readCache(cached)
    await vi.advanceTimersByTimeAsync(FIRST_SCREEN_HOLD_MAX_MS / 4)
    expect(sent()).toEqual(['get_session_history'])
    expect(isReleased()).toBe(false)
    snapshotCame(sessions)
    await vi.advanceTimersByTimeAsync(0)
    expect(isReleased()).toBe(true)
    expect(sent()).toEqual(['get_session_history', 'lists'])
  })

  it('the terminal made in a later render than the list\'s', async () => {
    const { sessions, isReleased, sent } = setUp()
    sessions.handleSessionList({ sessions: [pty('a')] })
    await vi.advanceTimersByTimeAsync(FIRST_SCREEN_HOLD_MAX_MS / 2)
    expect(isReleased()).toBe(false)
    getOrCreate('a', null)
    readCache(null)
    await vi.advanceTimersByTimeAsync(0)
    snapshotCame(sessions)
    await vi.advanceTimersByTimeAsync(0)
    expect(sent()).toEqual(['get_session_history', 'lists'])
  })

  it.each([
    ['no terminal shown', null, [pty('a')]],
    ['the shown session is not in the list', 'a', []],
    ['the shown session is no terminal', 'a', [{ id: 'a', mode: 'sdk' } as SessionInfo]],
  ])('%s: in the task after the list\'s render', async (_, shown, list) => {
    const { sessions, isReleased, sent } = setUp(shown)
    sessions.handleSessionList({ sessions: list })
    expect(isReleased()).toBe(false)
    await vi.advanceTimersByTimeAsync(0)
    expect(isReleased()).toBe(true)
    expect(sent()).toEqual(['lists'])
  })

  it('a session list that never comes holds them no longer than the limit', async () => {
    const { isReleased, sent } = setUp()
    await vi.advanceTimersByTimeAsync(FIRST_SCREEN_HOLD_MAX_MS - 1)
    expect(isReleased()).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(isReleased()).toBe(true)
    expect(sent()).toEqual(['lists'])
  })

  it.each([
    ['a cached record', false],
    ['a snapshot', true],
  ])('%s that never comes holds them no longer than the limit', async (_, recordCame) => {
    const { sessions, isReleased } = setUp()
    sessions.handleSessionList({ sessions: [pty('a')] })
    getOrCreate('a', null)
    if (recordCame) readCache(null)
    await vi.advanceTimersByTimeAsync(FIRST_SCREEN_HOLD_MAX_MS - 1)
    expect(isReleased()).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(isReleased()).toBe(true)
  })
})
