import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, freshPinia } from '../../../tests/helpers'
import { useSessionsStore } from './store'
import { PTY_BUFFER_CHARS } from './stream'
import { useClusterStore } from '../cluster/store'
import type { SessionInfo } from '../../stores/types'

const pty = (id: string, extra: Partial<SessionInfo> = {}): SessionInfo => ({ id, mode: 'pty', ...extra })

beforeEach(() => {
  freshPinia()
  vi.useFakeTimers()
})
afterEach(() => vi.useRealTimers())

function store() {
  const core = fakeCore()
  const s = useSessionsStore()
  s.handleSessionList({ sessions: [pty('a')] })
  return { core, s }
}

describe('output frames', () => {
  it('frames up to the snapshot cutoff are dropped; unnumbered frames never', async () => {
    const { s } = store()
    const got: string[] = []
    s.ptyBus.on('a', (f) => got.push(f.data))
    const h = s.getSessionHistory('a')
    s.handleSessionHistory({ session_id: 'a', lines: ['base\n'], more: false, last_seq: 10 })
    await h
    for (const [seq, data] of [[9, 'old'], [10, 'dup'], [0, 'plain'], [11, 'new']] as const) s.handleOutput({ session_id: 'a', seq, data })
    expect(got).toEqual(['plain', 'new'])
    expect(s.appliedSeq('a')).toBe(11)
  })

  it('a frame replayed by an overlapping subscription is applied once', () => {
    const { s } = store()
    const got: string[] = []
    s.ptyBus.on('a', (f) => got.push(f.data))
    for (const seq of [1, 2, 3, 2, 3, 4]) s.handleOutput({ session_id: 'a', seq, data: `f${seq}` })
    expect(got).toEqual(['f1', 'f2', 'f3', 'f4'])
  })

  it('a snapshot with last_seq 100 keeps frames 101-105 received earlier', async () => {
    const { s } = store()
    for (let n = 98; n <= 105; n++) s.handleOutput({ session_id: 'a', seq: n, data: `f${n}` })
    const signals: unknown[] = []
    s.historyBus.on('a', (p) => signals.push(p))
    const h = s.getSessionHistory('a')
    s.handleSessionHistory({ session_id: 'a', lines: ['snap\n'], more: false, last_seq: 100 })
    await h
    expect(s.bufferOf('a')).toEqual(['snap\n', 'f101', 'f102', 'f103', 'f104', 'f105'])
    expect(signals).toEqual([{ replaced: true, last_seq: 100 }])
  })

  it('a snapshot in three events is applied once, after the last', async () => {
    const { s } = store()
    let signals = 0
    s.historyBus.on('a', () => signals++)
    const h = s.getSessionHistory('a')
    s.handleSessionHistory({ session_id: 'a', lines: ['1'], more: true, last_seq: 3 })
    s.handleSessionHistory({ session_id: 'a', lines: ['2'], more: true, last_seq: 3 })
    expect(signals).toBe(0)
    s.handleSessionHistory({ session_id: 'a', lines: ['3'], more: false, last_seq: 3 })
    await h
    expect(signals).toBe(1)
    // Rows without their line ends (as the daemon sends them) stay on lines
    // of their own; the last, the cursor's line, stays open.
    expect(s.bufferOf('a')).toEqual(['1\r\n', '2\r\n', '3'])
  })

  it('a terminal buffer is bounded by characters: old frames go, the rest starts on a line of its own', async () => {
    const { s } = store()
    const h = s.getSessionHistory('a')
    s.handleSessionHistory({ session_id: 'a', lines: ['snap\n'], more: false, last_seq: 1 })
    await h
    expect(s.liveBuffers.has('a')).toBe(true)
    // Frames of 1 MiB (lines of 1023 characters and a line feed), as a cat
    // of a large file sends them: four and a bit fill the bound.
    const frame = (n: number) => `${n}`.padEnd(1023, 'x') + '\n' + 'y'.repeat(PTY_BUFFER_CHARS / 4 - 1024)
    const frames = 12
    for (let n = 2; n < 2 + frames; n++) s.handleOutput({ session_id: 'a', seq: n, data: frame(n) })
    const buf = s.bufferOf('a')
    expect(buf.reduce((c, x) => c + x.length, 0)).toBeLessThanOrEqual(PTY_BUFFER_CHARS)
    expect(buf.length).toBeLessThan(frames)
    // The first chunk left lost its partial first line; the newest are whole.
    expect(buf[0]).toBe('y'.repeat(PTY_BUFFER_CHARS / 4 - 1024))
    expect(buf.at(-1)).toBe(frame(frames + 1))
    expect(s.liveBuffers.has('a')).toBe(false)
    // A snapshot taken meanwhile still gets every frame after it, in order.
    const h2 = s.getSessionHistory('a')
    s.handleSessionHistory({ session_id: 'a', lines: ['snap2\n'], more: false, last_seq: frames - 1 })
    await h2
    expect(s.bufferOf('a')).toEqual(['snap2\n', frame(frames), frame(frames + 1)])
    expect(s.liveBuffers.has('a')).toBe(true)
  })

  it('an empty snapshot never wipes a live buffer', async () => {
    const { s } = store()
    s.handleOutput({ session_id: 'a', seq: 1, data: 'live' })
    const h = s.getSessionHistory('a')
    s.handleSessionHistory({ session_id: 'a', lines: [], more: false, last_seq: 0 })
    await h
    expect(s.bufferOf('a')).toEqual(['live'])
  })

  it('two callers within the stale threshold share one request', async () => {
    const { core, s } = store()
    const one = s.getSessionHistory('a')
    const two = s.getSessionHistory('a')
    await vi.advanceTimersByTimeAsync(0)
    expect(core.named('get_session_history')).toHaveLength(1)
    expect(core.named('get_session_history')[0].args).toMatchObject({ sessionId: 'a', limit: null, tailRows: 3000 })
    s.handleSessionHistory({ session_id: 'a', lines: ['x'], more: false, last_seq: 1 })
    await Promise.all([one, two])
  })

  it.each([
    ['local', 'L', 1],
    ['remote', 'R', 3],
  ])('a %s session whose reply is lost is fetched %d time(s) in all', async (_l, node, want) => {
    const core = fakeCore()
    useClusterStore().cluster = { node_id: 'L', peers: [{ id: 'R', connected: true }] }
    const s = useSessionsStore()
    s.handleSessionList({ sessions: [pty('a', { node_id: node })] })
    s.getSessionHistory('a').catch(() => {})
    for (let i = 0; i < 4; i++) await vi.advanceTimersByTimeAsync(12_000)
    expect(core.named('get_session_history')).toHaveLength(want)
    expect(s.loadingHistorySessions.has('a')).toBe(false)
  })

  it('resuming with a known sequence number subscribes from it and fetches no snapshot', async () => {
    const { core, s } = store()
    s.handleOutput({ session_id: 'a', seq: 42, data: 'x' })
    await s.resumeOutput('a')
    expect(core.named('subscribe_output').map((c) => c.args)).toEqual([{ sessionId: 'a', fromSeq: 42 }])
    expect(core.named('get_session_history')).toHaveLength(0)
  })

  it('two resumes at once send one subscription', async () => {
    const { core, s } = store()
    s.handleOutput({ session_id: 'a', seq: 7, data: 'x' })
    await Promise.all([s.resumeOutput('a'), s.resumeOutput('a')])
    expect(core.named('subscribe_output')).toHaveLength(1)
  })

  it('a resync subscribes again before it asks for the snapshot, while the session is followed', async () => {
    for (const followed of [true, false]) {
      freshPinia()
      const { core, s } = store()
      if (followed) await s.subscribeOutput('a')
      core.calls.length = 0
      s.handleResyncRequired({ session_id: 'a', last_seq: 7 })
      await vi.advanceTimersByTimeAsync(0)
      const sent = core.calls.map((c) => [c.cmd, c.args.fromSeq ?? null])
      expect(sent).toEqual(followed ? [['subscribe_output', null], ['get_session_history', null]] : [['get_session_history', null]])
    }
  })

  it('a resync below the applied number starts the numbering over; one at or above it keeps it', async () => {
    // The page applied frames 498-500; it resumes from 500 after a reconnect
    // and the daemon answers with a resync naming its own last frame.
    for (const [daemonLast, want] of [
      // A daemon that came back without its saved output numbers from 1 again.
      [2, ['new\n', 'f3', 'f4']],
      [0, ['new\n', 'f1', 'f2', 'f3', 'f4']],
      // The same numbering (a follower that fell behind): 501 and later are new.
      [500, ['new\n', 'f501']],
    ] as const) {
      freshPinia()
      const { s } = store()
      for (let n = 498; n <= 500; n++) s.handleOutput({ session_id: 'a', seq: n, data: `f${n}` })
      s.handleResyncRequired({ session_id: 'a', last_seq: daemonLast })
      await vi.advanceTimersByTimeAsync(0)
      const frames = daemonLast === 500 ? [501] : daemonLast === 0 ? [1, 2, 3, 4] : [3, 4]
      const snapLast = daemonLast === 0 ? 0 : daemonLast
      s.handleSessionHistory({ session_id: 'a', lines: ['new\n'], more: false, last_seq: snapLast })
      for (const n of frames) s.handleOutput({ session_id: 'a', seq: n, data: `f${n}` })
      expect(s.bufferOf('a'), `daemon at ${daemonLast}`).toEqual(want)
      expect(s.appliedSeq('a')).toBe(frames.at(-1))
    }
  })

  it('an older page closes every row, since the current contents follow it', async () => {
    const { s } = store()
    const pages: string[][] = []
    s.historyPageBus.on('a', (p) => pages.push(p.lines))
    s.handleSessionHistoryPage({ session_id: 'a', lines: ['old 1', 'old 2\r\n'], stale: false, generation: 1, start_row: 0, total_rows: 500 })
    expect(pages).toEqual([['old 1\r\n', 'old 2\r\n']])
  })

  it('a history page without lines changes nothing but clears the loading mark', async () => {
    const { s } = store()
    s.setHistoryPaging('a', { generation: 1, startRow: 100, totalRows: 500 })
    await s.fetchHistoryPage('a')
    expect(s.loadingOlderHistory.has('a')).toBe(true)
    s.handleSessionHistoryPage({ session_id: 'a', lines: [], stale: false, generation: 1, start_row: 0, total_rows: 500 })
    expect(s.loadingOlderHistory.has('a')).toBe(false)
    expect(s.historyPaging.a).toEqual({ generation: 1, startRow: 100, totalRows: 500 })
  })
})

// ssh refuses a changed host key at once: the session has often ended (and
// left the live list) before its pane asked for the history or got its last
// frames. They are still a terminal's rows and frames.
describe('a terminal that ended before its output came', () => {
  it('gets its history as rows with their line ends', async () => {
    const { s } = store()
    s.handleSessionCompleted('a', 255)
    const h = s.getSessionHistory('a')
    s.handleSessionHistory({ session_id: 'a', lines: ['WARNING: HOST KEY CHANGED', 'Host key verification failed.'], more: false, last_seq: 2 })
    await h
    expect(s.outputBuffers.a).toEqual(['WARNING: HOST KEY CHANGED\r\n', 'Host key verification failed.'])
  })

  it('gets its last frames as terminal output', () => {
    const { s } = store()
    const got: string[] = []
    s.ptyBus.on('a', (f) => got.push(f.data))
    s.handleSessionCompleted('a', 255)
    s.handleOutput({ session_id: 'a', seq: 1, data: 'Host key verification failed.\r\n' })
    expect(got).toEqual(['Host key verification failed.\r\n'])
  })
})
