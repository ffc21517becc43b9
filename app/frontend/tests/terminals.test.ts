import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, freshPinia } from './helpers'
import { FakeTerminal } from './fakeTerminal'
import { useSessionsStore } from '../src/features/sessions/store'
import { useConnectionStore } from '../src/features/connection/store'
import { cacheGet, cacheSet, type CacheRecord } from '../src/terminal/cache'
import { CACHE_WRITE_DELAY_MS, CACHE_WRITE_MAX_WAIT_MS, CURSOR_HELD_CLASS, CURSOR_IDLE_MS, disposeAll, getOrCreate, READ_AHEAD_MS, readCacheAhead, setInputState, userScrolls } from '../src/terminal/terminals'
import { slices } from '../src/terminal/pacer'
import { resetBacklogForTests, unparsedChars } from '../src/terminal/backlog'
import { FIRST_BATCH_CHARS, PIECE_CHARS } from '../src/terminal/pacer'
import type { SessionInfo } from '../src/stores/types'

vi.mock('@xterm/xterm', async () => (await import('./fakeTerminal')).xtermModule)
vi.mock('@xterm/addon-fit', async () => (await import('./fakeTerminal')).fitModule)
vi.mock('@xterm/addon-search', async () => (await import('./fakeTerminal')).searchModule)
vi.mock('@xterm/addon-serialize', async () => (await import('./fakeTerminal')).serializeModule)
vi.mock('@xterm/addon-unicode11', async () => (await import('./fakeTerminal')).unicodeModule)
vi.mock('../src/terminal/cache', () => ({ cacheGet: vi.fn(), cacheSet: vi.fn() }))

const COLS = 80
const pty = (id: string): SessionInfo => ({ id, mode: 'pty', pty_cols: COLS, pty_rows: 24 })
// Longer than any flush debounce of the terminal module.
const LONG_MS = 5000

let readCache: (r: CacheRecord | null) => void

beforeEach(() => {
  freshPinia()
  vi.useFakeTimers()
  FakeTerminal.all = []
  vi.mocked(cacheSet).mockReset()
  vi.mocked(cacheGet).mockReset()
  // Each cache read waits until the test answers it.
  vi.mocked(cacheGet).mockImplementation(() => new Promise((resolve) => (readCache = resolve)))
})
afterEach(() => {
  disposeAll()
  resetBacklogForTests()
  vi.useRealTimers()
})

function setUp() {
  const core = fakeCore()
  const s = useSessionsStore()
  s.handleSessionList({ sessions: [pty('a')] })
  useConnectionStore().connected = true
  const frame = (seq: number, data: string) => s.handleOutput({ session_id: 'a', seq, data })
  const snapshot = async (lines: string[], last_seq: number, window?: { generation: number; start_row: number; total_rows: number }) => {
    const h = s.getSessionHistory('a')
    s.handleSessionHistory({ session_id: 'a', lines, more: false, last_seq, ...window })
    await h
  }
  const open = () => {
    getOrCreate('a', null)
    return FakeTerminal.all.at(-1)!
  }
  const cached = (snap: string, last_seq: number): CacheRecord => ({ session_id: 'a', last_seq, snapshot: snap, cached_at: 0, cols: COLS })
  return { core, s, frame, snapshot, open, cached }
}

describe('a terminal\'s first contents are written once, in order', () => {
  const outcomes = [['a cache miss', false], ['a cache hit', true]] as const

  it.each(outcomes)('output that reaches a live, empty buffer while the cache is read: %s', async (_, hit) => {
    const { s, frame, snapshot, open, cached } = setUp()
    await snapshot([], 5)
    expect(s.liveBuffers.has('a')).toBe(true)
    const term = open()
    frame(6, 'one ')
    frame(7, 'two ')
    readCache(hit ? cached('CACHED ', 3) : null)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    frame(8, 'three')
    await vi.advanceTimersByTimeAsync(LONG_MS)
    // The live buffer holds everything since the daemon's snapshot.
    expect(term.screen).toBe('one two three')
  })

  it.each(outcomes)('a cache read slower than the flush delay, while the emulator is still parsing: %s', async (_, hit) => {
    const { frame, snapshot, open, cached } = setUp()
    await snapshot([], 5)
    const term = open()
    frame(6, 'one ')
    term.hold()
    await vi.advanceTimersByTimeAsync(LONG_MS)
    readCache(hit ? cached('CACHED ', 3) : null)
    await vi.advanceTimersByTimeAsync(0)
    term.release()
    await vi.advanceTimersByTimeAsync(LONG_MS)
    frame(7, 'two')
    await vi.advanceTimersByTimeAsync(LONG_MS)
    expect(term.screen).toBe('one two')
  })

  it('a cached screen is followed only by the frames it does not show', async () => {
    const { s, frame, open, cached, core } = setUp()
    const term = open()
    // Frames received while the cache is read: 9 and 10 are in the cached
    // screen (its last frame is 10), 11 is not.
    frame(9, 'nine ')
    frame(10, 'ten ')
    frame(11, 'eleven ')
    readCache(cached('CACHED ', 10))
    await vi.advanceTimersByTimeAsync(10)
    expect(term.screen).toBe('CACHED eleven ')
    frame(12, 'twelve')
    await vi.advanceTimersByTimeAsync(10)
    expect(term.screen).toBe('CACHED eleven twelve')
    expect(s.appliedSeq('a')).toBe(12)
    // The buffer was not a complete tail: a snapshot is asked for.
    expect(core.named('get_session_history')).toHaveLength(1)
  })

  it('a cache miss on a buffer that is not live writes all it holds once, also after the flush delay, and asks for a snapshot', async () => {
    const { frame, open, core } = setUp()
    frame(1, 'a ')
    const term = open()
    frame(2, 'b ')
    await vi.advanceTimersByTimeAsync(LONG_MS)
    readCache(null)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    frame(3, 'c')
    await vi.advanceTimersByTimeAsync(LONG_MS)
    expect(term.screen).toBe('a b c')
    expect(core.named('get_session_history')).toHaveLength(1)
  })

  it('a snapshot that comes while queued output is still being parsed replaces it', async () => {
    const { frame, snapshot, open } = setUp()
    const term = open()
    readCache(null)
    await vi.advanceTimersByTimeAsync(0)
    frame(1, 'one')
    term.hold()
    // The flush delay passes: the queued output is written as the base.
    await vi.advanceTimersByTimeAsync(LONG_MS)
    await snapshot(['snap one'], 1)
    term.release()
    await vi.advanceTimersByTimeAsync(LONG_MS)
    frame(2, ' two')
    await vi.advanceTimersByTimeAsync(LONG_MS)
    expect(term.screen).toBe('snap one two')
  })
})

// The first screen's record is read while the first fresh connect waits out
// its minimum; the terminal made after it chooses from that record as it
// would from its own read.
describe('a cached record read ahead of its terminal', () => {
  const records = [['a cache hit', true], ['a cache miss', false]] as const

  it.each(records)('that has come is taken as the terminal is made, read no more: %s', async (_, hit) => {
    const { open, cached, core } = setUp()
    readCacheAhead('a')
    readCache(hit ? cached('CACHED', 3) : null)
    await vi.advanceTimersByTimeAsync(0)
    const term = open()
    // Before the page goes on to lay the terminal out: a cached screen is
    // written, a missing one's snapshot asked for.
    expect(term.writes).toEqual(hit ? ['CACHED'] : [])
    expect(core.named('get_session_history')).toHaveLength(hit ? 0 : 1)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    expect(term.screen).toBe(hit ? 'CACHED' : '')
    expect(core.named('get_session_history')).toHaveLength(1)
    expect(cacheGet).toHaveBeenCalledTimes(1)
  })

  it.each(records)('still on its way is waited for, read no more: %s', async (_, hit) => {
    const { open, cached, core } = setUp()
    readCacheAhead('a')
    const ahead = readCache
    const term = open()
    expect(core.named('get_session_history')).toHaveLength(0)
    ahead(hit ? cached('CACHED', 3) : null)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    expect(term.screen).toBe(hit ? 'CACHED' : '')
    expect(core.named('get_session_history')).toHaveLength(1)
    expect(cacheGet).toHaveBeenCalledTimes(1)
  })

  it('read too long before its terminal is read again, and the newer record is the one shown', async () => {
    const { open, cached } = setUp()
    readCacheAhead('a')
    readCache(cached('OLD', 3))
    await vi.advanceTimersByTimeAsync(READ_AHEAD_MS)
    const term = open()
    readCache(cached('NEW', 4))
    await vi.advanceTimersByTimeAsync(LONG_MS)
    expect(term.screen).toBe('NEW')
    expect(cacheGet).toHaveBeenCalledTimes(2)
  })

  it('of a session whose cached width is not its own is not shown, as a record read then is not', async () => {
    const { open, cached, core } = setUp()
    readCacheAhead('a')
    readCache({ ...cached('NARROW', 3), cols: COLS - 10 })
    await vi.advanceTimersByTimeAsync(0)
    const term = open()
    await vi.advanceTimersByTimeAsync(LONG_MS)
    expect(term.writes).toEqual([])
    expect(core.named('get_session_history')).toHaveLength(1)
  })
})

describe('sequence numbers from an earlier numbering', () => {
  it('a cached number above what the store applied is not noted, so new frames are not dropped', async () => {
    const { s, frame, open, cached } = setUp()
    const term = open()
    // The daemon started its numbering again: its frames 1 and 2 arrive
    // while a screen cached at frame 500 of the earlier numbering is read.
    frame(1, 'new1 ')
    frame(2, 'new2 ')
    readCache(cached('OLD ', 500))
    await vi.advanceTimersByTimeAsync(0)
    await vi.advanceTimersByTimeAsync(0)
    expect(s.appliedSeq('a')).toBe(2)
    frame(3, 'new3')
    await vi.advanceTimersByTimeAsync(0)
    expect(term.screen.endsWith('new3')).toBe(true)
  })

  it('a cached number is noted when nothing was applied yet (a resume goes on from it)', async () => {
    const { s, open, cached } = setUp()
    open()
    readCache(cached('CACHED', 40))
    await vi.advanceTimersByTimeAsync(0)
    await vi.advanceTimersByTimeAsync(0)
    expect(s.appliedSeq('a')).toBe(40)
  })

  it('the cache records the number of the numbering in force, not an earlier higher one', async () => {
    const { s, frame, snapshot, open } = setUp()
    const term = open()
    readCache(null)
    await vi.advanceTimersByTimeAsync(0)
    await snapshot(['old screen'], 500)
    await vi.advanceTimersByTimeAsync(CACHE_WRITE_DELAY_MS + 10)
    expect(vi.mocked(cacheSet).mock.calls.at(-1)?.[2]).toBe(500)
    // The daemon restarted and numbers from 1 again: it says so by asking
    // for a resync below the page's number.
    s.handleResyncRequired({ session_id: 'a', last_seq: 3 })
    await vi.advanceTimersByTimeAsync(0)
    s.handleSessionHistory({ session_id: 'a', lines: ['new screen'], more: false, last_seq: 3 })
    frame(4, ' four')
    await vi.advanceTimersByTimeAsync(LONG_MS)
    expect(term.screen).toBe('new screen four')
    expect(vi.mocked(cacheSet).mock.calls.at(-1)?.[1]).toBe('new screen four')
    expect(vi.mocked(cacheSet).mock.calls.at(-1)?.[2]).toBe(4)
  })
})

describe('the cached record of a terminal', () => {
  // Output comes every half delay for `ms` after the snapshot; the record
  // is due a delay after it and is one long task to make.
  it.each([
    ['output that pauses: a delay after its last frame', 3 * CACHE_WRITE_DELAY_MS, 3.5 * CACHE_WRITE_DELAY_MS],
    ['output that never pauses: once it has waited its longest', CACHE_WRITE_MAX_WAIT_MS + 3 * CACHE_WRITE_DELAY_MS, CACHE_WRITE_DELAY_MS + CACHE_WRITE_MAX_WAIT_MS],
  ])('is written for %s', async (_, ms, at) => {
    const { snapshot, open, frame } = setUp()
    open()
    readCache(null)
    await vi.advanceTimersByTimeAsync(0)
    const records: { at: number; text: string; seq: number }[] = []
    vi.mocked(cacheSet).mockImplementation(async (_id, text, seq) => void records.push({ at: Date.now() - started, text, seq }))
    await snapshot(['screen'], 5)
    const started = Date.now()
    let seq = 5
    for (let t = 0; t < ms; t += CACHE_WRITE_DELAY_MS / 2) {
      frame(++seq, ` ${seq}`)
      await vi.advanceTimersByTimeAsync(CACHE_WRITE_DELAY_MS / 2)
    }
    await vi.advanceTimersByTimeAsync(LONG_MS)
    // (+1: the record waits for the emulator to parse what came before it.)
    expect(records.map((r) => r.at)).toEqual([at + 1])
    // It names the last frame it shows.
    expect(records[0].text.endsWith(` ${records[0].seq}`)).toBe(true)
  })
})

describe('replacements wait for the emulator', () => {
  // A flood keeps the emulator parsing for longer than the replace timeout:
  // what it still has to parse stays before the replacement, once.
  type Setup = ReturnType<typeof setUp>
  it.each([
    ['a snapshot replaces all of it', ({ snapshot }: Setup) => snapshot(['snap two'], 2), 'snap two three'],
    [
      'an older page goes before all of it',
      ({ s }: Setup) => s.handleSessionHistoryPage({ session_id: 'a', lines: ['older'], stale: false, generation: 1, start_row: 0, total_rows: 2 }),
      'older\r\nbase two three',
    ],
  ] as const)('%s', async (_, replace, want) => {
    const t = setUp()
    // The base is row 1 of the daemon's history: row 0 is older.
    await t.snapshot(['base'], 1, { generation: 1, start_row: 1, total_rows: 2 })
    const term = t.open()
    await vi.advanceTimersByTimeAsync(0)
    term.hold()
    t.frame(2, ' two')
    await replace(t)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    term.release()
    await vi.advanceTimersByTimeAsync(LONG_MS)
    t.frame(3, ' three')
    await vi.advanceTimersByTimeAsync(0)
    expect(term.screen).toBe(want)
  })
})

describe('a snapshot during a replacement', () => {
  it('is not lost: it replaces the contents once the replacement is done', async () => {
    const { s, frame, snapshot, open } = setUp()
    await snapshot(['base'], 1)
    const term = open()
    await vi.advanceTimersByTimeAsync(0)
    term.hold()
    // A replacement waits for the emulator; meanwhile the daemon asks for a
    // resync (frames 3 to 5 never reached the page) and a new snapshot comes.
    await snapshot(['A'], 2)
    s.handleResyncRequired({ session_id: 'a', last_seq: 5 })
    await vi.advanceTimersByTimeAsync(0)
    s.handleSessionHistory({ session_id: 'a', lines: ['B'], more: false, last_seq: 5 })
    term.release()
    await vi.advanceTimersByTimeAsync(LONG_MS)
    frame(6, ' six')
    await vi.advanceTimersByTimeAsync(LONG_MS)
    expect(term.screen).toBe('B six')
  })
})

describe('keys typed while the claim is pending', () => {
  it.each([
    ['are sent once the claim is granted to this page', true, [['\r']]],
    ['are dropped when the claim goes to another client', false, []],
  ] as const)('%s', async (_, granted, sent) => {
    const { core, open } = setUp()
    const term = open()
    readCache(null)
    await vi.advanceTimersByTimeAsync(0)
    setInputState('a', false, true)
    term.type!('\r')
    setInputState('a', granted, false)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    expect(core.named('send_pty_input').map((c) => [c.args.data])).toEqual(sent)
  })
})

describe('a terminal whose input comes on', () => {
  // A rename field opened by the double click that also opened the terminal:
  // the typed name must not go to the shell when the claim comes back.
  it('leaves the focus in a text field the user is typing in, and takes it otherwise', async () => {
    const { open } = setUp()
    const term = open()
    readCache(null)
    await vi.advanceTimersByTimeAsync(0)
    document.body.append(term.textarea)
    const field = document.createElement('input')
    document.body.append(field)
    field.focus()
    setInputState('a', true, false)
    expect(document.activeElement).toBe(field)
    field.blur()
    setInputState('a', false, false)
    setInputState('a', true, false)
    expect(document.activeElement).toBe(term.textarea)
    field.remove()
    term.textarea.remove()
  })
})

describe('paging back', () => {
  it('a user scrolling the viewport near the top asks for the rows before what the terminal holds', async () => {
    const { core, s, open } = setUp()
    const term = open()
    readCache(null)
    const h = s.getSessionHistory('a')
    s.handleSessionHistory({ session_id: 'a', lines: ['row 500', 'row 501'], more: false, last_seq: 5, generation: 3, start_row: 500, total_rows: 502 })
    await h
    await vi.advanceTimersByTimeAsync(LONG_MS)
    // The emulator followed the user's scroll to the top (it reports no
    // scroll of its own for that); only the viewport element says so.
    term.buffer.active.baseY = 100
    term.buffer.active.viewportY = 0
    term.element!.querySelector('.xterm-viewport')!.dispatchEvent(new Event('scroll'))
    const asked = core.named('get_session_history_page')
    expect(asked).toHaveLength(1)
    expect(asked[0].args).toMatchObject({ sessionId: 'a', generation: 3, beforeRow: 500 })
  })
})

describe('live output reaches the emulator a batch at a time', () => {
  it('in order, surrogate pairs whole, in pieces of at most PIECE_CHARS, the next batch once the last is parsed, and counted in the parse backlog until parsed', async () => {
    const { snapshot, open, frame } = setUp()
    await snapshot([], 5)
    const term = open()
    frame(6, 'first ')
    readCache(null)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    expect(term.screen).toBe('first ')
    const before = term.writes.length
    // An emoji straddles the first batch's edge; a small frame sits between two large ones.
    const big = 'a'.repeat(FIRST_BATCH_CHARS - 1) + '\u{1F600}' + 'b'.repeat(2 * PIECE_CHARS)
    const frames = [big, 'small', 'c'.repeat(PIECE_CHARS + 1)]
    term.hold()
    frames.forEach((d, i) => frame(7 + i, d))
    expect(unparsedChars()).toBe(frames.join('').length)
    // The emulator has the first batch only while it has not parsed it.
    expect(term.writes.slice(before)).toEqual(['a'.repeat(FIRST_BATCH_CHARS - 1) + '\u{1F600}'])
    term.release()
    await vi.advanceTimersByTimeAsync(LONG_MS)
    const writes = term.writes.slice(before)
    expect(writes.join('')).toBe(frames.join(''))
    expect(Math.max(...writes.map((w) => w.length))).toBeLessThanOrEqual(PIECE_CHARS + 1)
    expect(term.screen).toBe('first ' + frames.join(''))
    expect(unparsedChars()).toBe(0)
  })

  it('stop the cursor blinking until none has come for a while, also when the terminal takes focus meanwhile, and change none of its options', async () => {
    const { snapshot, open, frame } = setUp()
    await snapshot([], 5)
    const term = open()
    readCache(null)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    setInputState('a', true, false)
    // The hold is a class of the emulator's element: an option change would
    // make the renderer write its style sheet again.
    const held = () => term.element!.parentElement!.classList.contains(CURSOR_HELD_CLASS)
    expect(term.options.cursorBlink).toBe(true)
    expect(held()).toBe(false)
    const options = JSON.stringify(term.options)
    frame(6, 'x')
    expect(held()).toBe(true)
    // Output keeps coming at shorter gaps than the idle time: it stays still.
    for (let seq = 7; seq < 12; seq++) {
      await vi.advanceTimersByTimeAsync(CURSOR_IDLE_MS / 2)
      frame(seq, 'x')
      if (seq === 9) setInputState('a', true, false)
      expect(held()).toBe(true)
    }
    expect(JSON.stringify(term.options)).toBe(options)
    await vi.advanceTimersByTimeAsync(CURSOR_IDLE_MS - 1)
    expect(held()).toBe(true)
    await vi.advanceTimersByTimeAsync(1)
    expect(held()).toBe(false)
    expect(JSON.stringify(term.options)).toBe(options)
    // A terminal that lost focus meanwhile does not blink once output stops.
    frame(12, 'x')
    setInputState('a', false, false)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    expect(held()).toBe(false)
    expect(term.options.cursorBlink).toBe(false)
  })

  it.each([
    ['granted: it blinks, its setting never changed', true, true],
    ['refused: it stops blinking', false, false],
  ])('a pane waiting for its claim is blurred and keeps its blink setting for the answer to set; %s', async (_, granted, blinks) => {
    const { snapshot, open } = setUp()
    await snapshot([], 5)
    const term = open()
    readCache(null)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    const set: unknown[] = []
    term.options = new Proxy(term.options, { set: (o, k, v) => (k === 'cursorBlink' && set.push(v), Reflect.set(o, k, v)) })
    setInputState('a', false, true)
    expect(term.options.cursorBlink).toBe(true)
    setInputState('a', granted, false)
    expect(term.options.cursorBlink).toBe(blinks)
    // Granted, the setting the emulator was made with was never set to another.
    if (granted) expect(set.filter((v) => v !== true)).toEqual([])
  })

  it('slices keep every character once, whatever the size', () => {
    const cases = [['', 4], ['abc', 4], ['abcd', 4], ['abcde', 4], ['abc\u{1F600}d', 4], ['\u{1F600}\u{1F600}', 1]] as const
    for (const [data, size] of cases) {
      const parts = slices(data, size)
      expect(parts.join('')).toBe(data)
      for (const p of parts) expect((p.charCodeAt(p.length - 1) & 0xfc00) === 0xd800).toBe(false)
    }
  })
})

describe('a replacement of the contents, and where the view is after it', () => {
  // The contents: rows r000 to r099 and a last line. The snapshot that
  // replaces them is shorter, as the daemon's tail is when "Reload full
  // history" asks for it without a limit: rows r040 on and the last line.
  const rows = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `r${String(from + i).padStart(3, '0')}\r\n`)
  const frames = (n: number) => vi.advanceTimersByTimeAsync(n * 17)
  // The first snapshot's contents, the view at the bottom.
  async function atTheBottom() {
    const { snapshot, open } = setUp()
    const term = open()
    term.countsRows = true
    readCache(null)
    await snapshot([...rows(0, 100), 'last'], 1)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    return { snapshot, term }
  }
  // The first snapshot's contents, the view scrolled up to r060 by the wheel.
  async function scrolledUpByTheWheel() {
    const { snapshot, term } = await atTheBottom()
    term.element!.parentElement!.dispatchEvent(new WheelEvent('wheel', { deltaY: -300, bubbles: true }))
    term.viewportScrollsTo(60)
    return { snapshot, term }
  }
  type Move = (term: FakeTerminal, container: HTMLElement) => void | Promise<void>
  // Moves the view up to r060: the user's moves come with their gesture, the
  // emulator's late scroll of its own with none.
  const cases: [string, Move | null, 'keeps' | 'follows'][] = [
    ['scrolled up with the wheel, the same row stays at the top', (t, c) => {
      c.dispatchEvent(new WheelEvent('wheel', { deltaY: -300, bubbles: true }))
      t.viewportScrollsTo(60)
    }, 'keeps'],
    ['scrolled up with Shift+Page Up (the emulator scrolls for it), the same row stays at the top', (t) => {
      t.keyHandler!(new KeyboardEvent('keydown', { key: 'PageUp', shiftKey: true }))
      t.scrollLines(60 - t.buffer.active.viewportY)
    }, 'keeps'],
    ['scrolled up by a drag of the scroll bar over several frames, the same row stays at the top', async (t, c) => {
      c.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }))
      t.viewportScrollsTo(70)
      await frames(5)
      t.viewportScrollsTo(60)
      window.dispatchEvent(new PointerEvent('pointerup'))
    }, 'keeps'],
    ['scrolled up with the find bar (terminals.userScrolls), the same row stays at the top', (t) => {
      userScrolls('a')
      t.scrollToLine(60)
    }, 'keeps'],
    ['scrolled up by a finger the browser pans the viewport with, the same row stays at the top', (t, c) => {
      c.dispatchEvent(new Event('touchmove', { bubbles: true }))
      t.viewportScrollsTo(60)
    }, 'keeps'],
    ['moved up by the emulator alone (as a flood\'s late scroll does), it follows the output', (t) => t.viewportScrollsTo(60), 'follows'],
    ['moved up by the emulator alone while the user types (a key that scrolls nothing), it follows the output', (t) => {
      t.keyHandler!(new KeyboardEvent('keydown', { key: 'c', ctrlKey: true }))
      t.viewportScrollsTo(60)
    }, 'follows'],
    ['moved up by the emulator frames after a gesture of the user\'s ended, it follows the output', async (t, c) => {
      c.dispatchEvent(new WheelEvent('wheel', { deltaY: 300, bubbles: true }))
      await frames(3)
      t.viewportScrollsTo(60)
    }, 'follows'],
    ['scrolled up by the user and back to the bottom, then moved up by the emulator alone, it follows the output', async (t, c) => {
      c.dispatchEvent(new WheelEvent('wheel', { deltaY: -300, bubbles: true }))
      t.viewportScrollsTo(60)
      c.dispatchEvent(new WheelEvent('wheel', { deltaY: 300, bubbles: true }))
      t.viewportScrollsTo(t.buffer.active.baseY)
      await frames(3)
      t.viewportScrollsTo(60)
    }, 'follows'],
    ['at the bottom, it stays there and follows the output', null, 'follows'],
  ]
  it.each(cases)('%s', async (_, move, want) => {
    const { frame, snapshot, open } = setUp()
    const term = open()
    term.countsRows = true
    readCache(null)
    await snapshot([...rows(0, 100), 'last'], 1)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    const top = () => term.lines()[term.buffer.active.viewportY]
    const atBottom = () => term.buffer.active.viewportY === term.buffer.active.baseY
    await move?.(term, term.element!.parentElement!)
    await vi.advanceTimersByTimeAsync(0)
    // The user's move stays; the emulator's own is undone at once.
    if (want === 'keeps') expect(top()).toBe('r060')
    else expect(atBottom()).toBe(true)

    await snapshot([...rows(40, 100), 'last'], 2)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    expect(term.resets).toBe(1)
    expect(term.lines().at(0)).toBe('r040')
    if (want === 'keeps') expect(top()).toBe('r060')
    else expect(atBottom()).toBe(true)

    // Output after it: the row read stays at the top, a view that follows
    // shows it.
    frame(3, '\r\nmore\r\nand more')
    await vi.advanceTimersByTimeAsync(LONG_MS)
    expect(term.lines().at(-1)).toBe('and more')
    if (want === 'keeps') expect(top()).toBe('r060')
    else expect(atBottom()).toBe(true)
  })

  it('a view the user scrolled up is still theirs after a replacement: the next one keeps its place too', async () => {
    const { snapshot, term } = await scrolledUpByTheWheel()
    await snapshot([...rows(40, 100), 'last'], 2)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    await snapshot([...rows(50, 100), 'last'], 3)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    expect(term.resets).toBe(2)
    expect(term.lines()[term.buffer.active.viewportY]).toBe('r060')
  })

  it('a view being read is put back on its row when the viewport element catches up with the reset a frame late (its scroll event takes the view to the top)', async () => {
    const { snapshot, term } = await scrolledUpByTheWheel()
    await vi.advanceTimersByTimeAsync(LONG_MS)
    await snapshot([...rows(40, 100), 'last'], 2)
    // Written, and no frame yet.
    await vi.advanceTimersByTimeAsync(1)
    expect(term.resets).toBe(1)
    expect(term.lines()[term.buffer.active.viewportY]).toBe('r060')
    term.viewportScrollsTo(0)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    expect(term.lines()[term.buffer.active.viewportY]).toBe('r060')
  })

  // The replacing snapshot comes with a window: older rows are there to ask for.
  const WINDOW = { generation: 1, start_row: 500, total_rows: 561 }
  const lateCases: [string, 'reading' | 'following', ((t: FakeTerminal, c: HTMLElement) => void) | null, boolean][] = [
    ['a view being read, the emulator\'s late scroll after the reset: put back, no older page asked', 'reading', null, false],
    ['a view that follows, the emulator\'s late scroll after the reset: back at the bottom, no older page asked', 'following', null, false],
    ['a view being read, the user\'s own scroll to the top in the same frame: the older page is asked', 'reading', (t, c) => {
      c.dispatchEvent(new WheelEvent('wheel', { deltaY: -3000, bubbles: true }))
      t.viewportScrollsTo(0)
    }, true],
  ]
  it.each(lateCases)('%s', async (_, view, move, asks) => {
    const { snapshot, term } = view === 'reading' ? await scrolledUpByTheWheel() : await atTheBottom()
    // The page requests from here on.
    const core = fakeCore()
    await vi.advanceTimersByTimeAsync(LONG_MS)
    await snapshot([...rows(40, 100), 'last'], 2, WINDOW)
    // Written, and no frame yet: the viewport element's scroll of its shrinking comes now.
    await vi.advanceTimersByTimeAsync(1)
    expect(term.resets).toBe(1)
    if (move) move(term, term.element!.parentElement!)
    else term.viewportScrollsTo(0)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    expect(core.named('get_session_history_page').length > 0).toBe(asks)
    if (!move && view === 'reading') expect(term.lines()[term.buffer.active.viewportY]).toBe('r060')
    if (!move && view === 'following') expect(term.buffer.active.viewportY).toBe(term.buffer.active.baseY)
  })
})

describe('a view the emulator moved up by itself, with no replacement after it', () => {
  // A flood's late scroll of the viewport element takes the view to a row
  // long gone by. The end of the output must come into view all the same:
  // only the user keeps a view off the bottom.
  const rows = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => `r${String(from + i).padStart(3, '0')}\r\n`)
  it.each([
    // [case, output after the late scroll]
    ['moved up by the emulator alone while output still comes: the last rows are in view', true],
    ['moved up by the emulator alone after the last output: the last rows are in view', false],
  ])('%s', async (_, more) => {
    const { frame, snapshot, open } = setUp()
    const term = open()
    term.countsRows = true
    readCache(null)
    await snapshot(['$ '], 1)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    const end = 'END-OF-CAT\r\n$ '
    frame(2, rows(0, 100).join('') + (more ? '' : end))
    await vi.advanceTimersByTimeAsync(LONG_MS)
    term.viewportScrollsTo(3)
    if (more) frame(3, rows(100, 200).join('') + end)
    await vi.advanceTimersByTimeAsync(LONG_MS)
    const b = term.buffer.active
    expect(b.viewportY).toBe(b.baseY)
    expect(term.lines().slice(b.viewportY, b.viewportY + term.rows)).toContain('END-OF-CAT')
    expect(term.resets).toBe(0)
  })
})
