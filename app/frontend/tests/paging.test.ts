// Older pages in the real emulator: each row of the daemon's history shown
// once and in order, the view kept where it was, the live terminal going on.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Terminal } from '@xterm/xterm'
import { fakeCore, freshPinia } from './helpers'
import { useSessionsStore } from '../src/features/sessions/store'
import { useConnectionStore } from '../src/features/connection/store'
import { cacheGet } from '../src/terminal/cache'
import { disposeAll, getOrCreate, setInputState, userScrolls } from '../src/terminal/terminals'

vi.mock('../src/terminal/cache', () => ({ cacheGet: vi.fn(), cacheSet: vi.fn() }))

const GEN = 3
const row = (n: number) => `row ${String(n).padStart(4, '0')}`
const rows = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => row(from + i))
// A hang guard only: the emulator parses in tasks of its own.
const settle = { timeout: 30_000, interval: 5 }

beforeEach(() => {
  freshPinia()
  vi.mocked(cacheGet).mockResolvedValue(null)
})
afterEach(() => disposeAll())

/** A terminal showing the daemon's tail: rows 500 to 539 of 540. */
async function showingTail() {
  const core = fakeCore()
  const s = useSessionsStore()
  s.handleSessionList({ sessions: [{ id: 'a', mode: 'pty', pty_cols: 80, pty_rows: 24 }] })
  useConnectionStore().connected = true
  const term = getOrCreate('a', null).term as Terminal
  const h = s.getSessionHistory('a')
  s.handleSessionHistory({ session_id: 'a', lines: rows(500, 540), more: false, last_seq: 7, generation: GEN, start_row: 500, total_rows: 540 })
  await h
  await vi.waitFor(() => expect(text(term).at(-1)).toBe(row(539)), settle)
  const page = (from: number, to: number, generation = GEN) =>
    s.handleSessionHistoryPage({ session_id: 'a', lines: rows(from, to), stale: false, generation, start_row: from, total_rows: 540 })
  return { core, s, term, page }
}

/** Every row the emulator holds, blank ones left out. */
function text(term: Terminal): string[] {
  const b = term.buffer.normal
  const out: string[] = []
  for (let i = 0; i < b.length; i++) {
    const l = b.getLine(i)?.translateToString(true) ?? ''
    if (l) out.push(l)
  }
  return out
}

const viewTop = (term: Terminal) => term.buffer.active.getLine(term.buffer.active.viewportY)?.translateToString(true)

describe('older pages join the rows shown', () => {
  it('each row once and in order: overlapping, repeated, gapped and other-layout pages add only what is missing', async () => {
    const { s, term, page } = await showingTail()
    page(450, 500)
    await vi.waitFor(() => expect(text(term)[0]).toBe(row(450)), settle)
    // Rows 450 to 459 are shown already: only 400 to 449 go in.
    page(400, 460)
    await vi.waitFor(() => expect(text(term)[0]).toBe(row(400)), settle)
    // A page asked twice, one that leaves a gap before the first row shown
    // and one of another layout: none of their rows is shown.
    page(400, 450)
    page(100, 200)
    page(350, 400, GEN + 1)
    await vi.waitFor(() => expect(s.historyPaging.a?.startRow).toBe(400), settle)
    expect(text(term)).toEqual(rows(400, 540))
    // The next page asked for is the one before row 400.
    page(350, 400)
    await vi.waitFor(() => expect(text(term)).toEqual(rows(350, 540)), settle)
    expect(s.historyPaging.a).toEqual({ generation: GEN, startRow: 350, totalRows: 540 })
  })

  it('a snapshot already shown keeps the pages above it, and the window that names them', async () => {
    const { s, term, page } = await showingTail()
    page(450, 500)
    await vi.waitFor(() => expect(text(term)[0]).toBe(row(450)), settle)
    // The same tail again (nothing printed since): not written again.
    s.handleSessionHistory({ session_id: 'a', lines: rows(500, 540), more: false, last_seq: 7, generation: GEN, start_row: 500, total_rows: 540 })
    expect(s.historyPaging.a?.startRow).toBe(450)
    page(420, 450)
    await vi.waitFor(() => expect(text(term)).toEqual(rows(420, 540)), settle)
  })
})

describe('asking for the page above', () => {
  it('a view that reaches the top within the gap after a request asks once the gap has passed, with no scroll more', async () => {
    const { core, term, page } = await showingTail()
    const asked = () => core.named('get_session_history_page').map((c) => (c.args as { beforeRow: number }).beforeRow)
    term.scrollToTop()
    await vi.waitFor(() => expect(asked()).toEqual([500]), settle)
    page(450, 500)
    await vi.waitFor(() => expect(text(term)[0]).toBe(row(450)), settle)
    // Back at the top at once: too soon for a request, and no scroll follows.
    term.scrollToBottom()
    term.scrollToTop()
    await vi.waitFor(() => expect(asked()).toEqual([500, 450]), settle)
  })
})

describe('rows the scrollback limit drops from the top', () => {
  // The terminal holds 10000 rows of scrollback and 24 on screen: this much
  // output after the tail pushes its first rows out.
  const LIVE_END = 540 + 10_100
  const live = (s: ReturnType<typeof useSessionsStore>, seq = 8) =>
    s.handleOutput({ session_id: 'a', seq, data: rows(540, LIVE_END).map((r) => `\r\n${r}`).join('') })
  /** The rows held, checked to follow each other without a gap or repeat. */
  function heldRows(term: Terminal): { first: number; last: number } {
    const t = text(term)
    const first = Number(t[0].slice(4))
    expect(t).toEqual(rows(first, first + t.length))
    return { first, last: first + t.length - 1 }
  }

  it.each([
    ['before the page comes', 'before'],
    ['while the page is parsed', 'during'],
  ])('move the rows held on: a page that no longer joins is dropped and the one asked next joins (output %s)', async (_, when) => {
    const { core, s, term, page } = await showingTail()
    if (when === 'before') {
      live(s)
      await vi.waitFor(() => expect(text(term).at(-1)).toBe(row(LIVE_END - 1)), settle)
    }
    // Asked for before the rows were dropped: it ends at the tail's first row.
    page(450, 500)
    if (when === 'during') live(s)
    await vi.waitFor(() => expect(text(term).at(-1)).toBe(row(LIVE_END - 1)), settle)
    const held = heldRows(term)
    expect(held.last).toBe(LIVE_END - 1)
    // At the top, the page asked for is the one before the first row held.
    await vi.waitFor(() => {
      term.scrollToTop()
      expect(core.named('get_session_history_page').at(-1)?.args).toMatchObject({ generation: GEN, beforeRow: held.first })
    }, settle)
    page(held.first - 200, held.first)
    await vi.waitFor(() => expect(text(term)[0]).toBe(row(held.first - 200)), settle)
    expect(heldRows(term)).toEqual({ first: held.first - 200, last: LIVE_END - 1 })
    expect(s.historyPaging.a).toMatchObject({ generation: GEN, startRow: held.first - 200 })
  })
})

describe('first contents larger than the terminal holds', () => {
  // Asked for before the contents were written, a page that ends at the
  // snapshot's first row no longer joins: the one asked next does.
  async function pagesBackFrom(first: number, s: ReturnType<typeof useSessionsStore>, core: ReturnType<typeof fakeCore>, term: Terminal) {
    expect(text(term)[0]).toBe(row(first))
    s.handleSessionHistoryPage({ session_id: 'a', lines: rows(900, 1000), stale: false, generation: GEN, start_row: 900, total_rows: 13_000 })
    await vi.waitFor(() => {
      term.scrollToTop()
      expect(core.named('get_session_history_page').at(-1)?.args).toMatchObject({ generation: GEN, beforeRow: first })
    }, settle)
    expect(text(term)[0]).toBe(row(first))
    s.handleSessionHistoryPage({ session_id: 'a', lines: rows(first - 100, first), stale: false, generation: GEN, start_row: first - 100, total_rows: 13_000 })
    await vi.waitFor(() => expect(text(term)[0]).toBe(row(first - 100)), settle)
  }

  it.each([
    // The page keeps 10000 chunks of a snapshot: its first rows are cut.
    ['a snapshot of more rows than the page keeps', 0, 3000],
    // 9000 rows and a frame of 2000 more that came before them: the
    // terminal (10000 rows of scrollback, 24 on screen) drops the first 976.
    ['a snapshot and the frames before it, more than the scrollback', 2000, 1976],
  ])('%s', async (_, frameRows, first) => {
    const core = fakeCore()
    const s = useSessionsStore()
    s.handleSessionList({ sessions: [{ id: 'a', mode: 'pty', pty_cols: 80, pty_rows: 24 }] })
    useConnectionStore().connected = true
    const term = getOrCreate('a', null).term as Terminal
    const h = s.getSessionHistory('a')
    const end = frameRows ? 10_000 : 13_000
    if (frameRows) s.handleOutput({ session_id: 'a', seq: 8, data: rows(end, end + frameRows).map((r) => `\r\n${r}`).join('') })
    s.handleSessionHistory({ session_id: 'a', lines: rows(1000, end), more: false, last_seq: 7, generation: GEN, start_row: 1000, total_rows: end })
    await h
    await vi.waitFor(() => expect(text(term).at(-1)).toBe(row(end + frameRows - 1)), settle)
    await pagesBackFrom(first, s, core, term)
    expect(text(term)).toEqual(rows(first - 100, end + frameRows))
  })
})

describe('a change of width', () => {
  it('leaves the rows held unknown: pages wait for the snapshot of the new width', async () => {
    const { s, term, page } = await showingTail()
    page(450, 500)
    await vi.waitFor(() => expect(text(term)[0]).toBe(row(450)), settle)
    s.ptyResizeBus.emit('a', { session_id: 'a', seq: 0, cols: 90, rows: 24 })
    // Asked for before the width changed: not shown, and none is asked for.
    page(400, 450)
    await vi.waitFor(() => expect(s.historyPaging.a).toBeUndefined(), settle)
    expect(text(term)[0]).toBe(row(450))
    s.handleSessionHistory({ session_id: 'a', lines: rows(500, 540), more: false, last_seq: 8, generation: GEN + 1, start_row: 500, total_rows: 540 })
    await vi.waitFor(() => expect(text(term)).toEqual(rows(500, 540)), settle)
    page(450, 500, GEN + 1)
    await vi.waitFor(() => expect(text(term)).toEqual(rows(450, 540)), settle)
    expect(s.historyPaging.a).toEqual({ generation: GEN + 1, startRow: 450, totalRows: 540 })
  })
})

describe('pages that come while a snapshot replaces the contents', () => {
  it('wait for it, and only those that join the new contents go in', async () => {
    const { s, term, page } = await showingTail()
    const snapshot = (from: number, to: number, last_seq: number) =>
      s.handleSessionHistory({ session_id: 'a', lines: rows(from, to), more: false, last_seq, generation: GEN, start_row: from, total_rows: to })
    // One replacement runs, a second snapshot waits for it; a page asked
    // before each comes meanwhile (each moves the store's window).
    snapshot(500, 550, 8)
    page(450, 500)
    snapshot(510, 560, 9)
    page(460, 510)
    await vi.waitFor(() => expect(text(term)).toEqual(rows(460, 560)), settle)
    expect(s.historyPaging.a).toMatchObject({ generation: GEN, startRow: 460 })
  })
})

describe('a page keeps the view where it was', () => {
  it.each([
    ['scrolled up, on the same row', (t: Terminal) => t.scrollToLine(5)],
    ['at the bottom, at the bottom', (t: Terminal) => t.scrollToBottom()],
  ])('%s', async (_, place) => {
    const { term, page } = await showingTail()
    place(term)
    const shown = viewTop(term)
    const atBottom = term.buffer.active.viewportY === term.buffer.active.baseY
    page(300, 500)
    await vi.waitFor(() => expect(text(term)[0]).toBe(row(300)), settle)
    expect(viewTop(term)).toBe(shown)
    expect(term.buffer.active.viewportY === term.buffer.active.baseY).toBe(atBottom)
  })
})

describe('the live terminal while a page goes in', () => {
  it('output is written after what it shows and typed keys are sent at once', async () => {
    const { core, s, term, page } = await showingTail()
    setInputState('a', true, false)
    page(0, 500)
    s.handleOutput({ session_id: 'a', seq: 8, data: '\r\nlive' })
    term.input('k')
    expect(core.named('send_pty_input').map((c) => c.args.data)).toEqual(['k'])
    await vi.waitFor(() => expect(text(term)[0]).toBe(row(0)), settle)
    expect(text(term)).toEqual([...rows(0, 540), 'live'])
  })
})

describe('a view being read when the contents are replaced', () => {
  const frames = (n: number) => new Promise<void>((r) => {
    const step = () => (--n > 0 ? requestAnimationFrame(step) : r())
    requestAnimationFrame(step)
  })
  const raf = window.requestAnimationFrame
  afterEach(() => void (window.requestAnimationFrame = raf))

  it.each([
    ['a snapshot of no known window', null],
    ['a snapshot with its window', { generation: GEN, start_row: 0, total_rows: 300 }],
  ])('stays on its row when output fills the scrollback, which drops rows from the top, in the frames it is put back in: %s', async (_, window_) => {
    fakeCore()
    const s = useSessionsStore()
    s.handleSessionList({ sessions: [{ id: 'a', mode: 'pty', pty_cols: 80, pty_rows: 24 }] })
    useConnectionStore().connected = true
    const term = getOrCreate('a', null).term as Terminal
    // A scrollback at its limit: it holds the last 100 rows above the screen.
    term.options.scrollback = 100
    const snapshot = (last_seq: number) => s.handleSessionHistory({ session_id: 'a', lines: rows(0, 300), more: false, last_seq, ...window_ })
    const h = s.getSessionHistory('a')
    snapshot(7)
    await h
    await vi.waitFor(() => expect(text(term).at(-1)).toBe(row(299)), settle)
    // Read by the user 50 rows up.
    userScrolls('a')
    term.scrollToLine(50)
    const read = viewTop(term)
    await frames(3)
    // The same rows again. As the view is put back on its row, ten rows of
    // output come; the frames after it come once they are parsed.
    const put = term.scrollToLine.bind(term)
    let parsed: Promise<void> | null = null
    term.scrollToLine = (line: number) => {
      put(line)
      parsed ??= new Promise<void>((r) => term.write(rows(300, 310).map((x) => `\r\n${x}`).join(''), r))
    }
    window.requestAnimationFrame = (f) => raf((t) => (parsed ? void parsed.then(() => f(t)) : f(t)))
    snapshot(8)
    await vi.waitFor(() => expect(text(term).at(-1)).toBe(row(309)), settle)
    await frames(4)
    expect(viewTop(term)).toBe(read)
  })
})
