import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, freshPinia } from '../../../tests/helpers'
import { useSessionsStore, KILL_REAPER_MS } from './store'
import { useClusterStore } from '../cluster/store'
import { useConnectionStore } from '../connection/store'
import { useWorkspaceStore } from '../workspace/store'
import { useProjectsStore } from '../projects/store'
import { splitPtyInput } from './input'
import { scanTitles } from './titles'
import type { Project, SessionInfo } from '../../stores/types'

const pty = (id: string, extra: Partial<SessionInfo> = {}): SessionInfo => ({ id, mode: 'pty', name: id, ...extra })

beforeEach(() => {
  freshPinia()
  vi.useFakeTimers()
})
afterEach(() => vi.useRealTimers())

describe('session list', () => {
  it('a session on another known node survives one list that omits it, not two', () => {
    fakeCore()
    const cluster = useClusterStore()
    cluster.handleClusterConfig({})
    cluster.cluster = { node_id: 'L', peers: [{ id: 'R', connected: true }] }
    const s = useSessionsStore()
    s.handleSessionList({ sessions: [pty('a', { node_id: 'R' }), pty('b', { node_id: 'L' })] })
    s.handleSessionList({ sessions: [] })
    expect(s.sessions.map((x) => x.id)).toEqual(['a'])
    s.handleSessionList({ sessions: [] })
    expect(s.sessions).toEqual([])
  })

  // The trees and views of a thousand sessions are made of these lists: a
  // refresh that changes none of them must not make them again.
  it('a projects list or cluster status that hides no session keeps the session lists; one that hides a session changes them', () => {
    fakeCore()
    const cluster = useClusterStore()
    const projects = useProjectsStore()
    const project = { id: 'p', name: 'P', working_dir: '/w', node_id: null } as unknown as Project
    projects.onProjectList({ projects: [project] })
    const s = useSessionsStore()
    s.handleSessionList({ sessions: [pty('a', { project_id: 'p' }), pty('b'), pty('t', { team_id: 'T' })] })
    const lists = () => [s.visibleSessions, s.allSessions, s.nonTeamVisibleSessions, s.allNonTeamSessions]
    const before = lists()
    projects.onProjectList({ projects: [{ ...project }] })
    projects.onProjectList({ projects: [{ ...project }, { ...project, id: 'q', name: 'Q' }] })
    cluster.cluster = { node_id: 'L', peers: [] }
    lists().forEach((l, i) => expect(l).toBe(before[i]))
    cluster.cluster = { node_id: 'L', peers: [{ id: 'R', connected: false }] }
    projects.onProjectList({ projects: [{ ...project, node_id: 'R' }] })
    expect(s.visibleSessions.map((x) => x.id)).toEqual(['b', 't'])
    expect(s.allNonTeamSessions.map((x) => x.id)).toEqual(['b'])
  })

  it('a session this page just created stays through a list that lacks it', async () => {
    fakeCore({ new_session: () => 'new-1' })
    const s = useSessionsStore()
    await s.createSession('/tmp', 'pty')
    s.handleSessionCreated({ session: pty('new-1') })
    s.handleSessionList({ sessions: [] })
    expect(s.sessions.map((x) => x.id)).toEqual(['new-1'])
    vi.advanceTimersByTime(30_001)
    s.handleSessionList({ sessions: [] })
    expect(s.sessions).toEqual([])
  })

  it('a session killed less than 30 s ago is ignored in creations and lists', () => {
    fakeCore()
    const s = useSessionsStore()
    s.handleSessionList({ sessions: [pty('k')] })
    s.handleSessionKilled({ session_id: 'k' })
    s.handleSessionCreated({ session: pty('k') })
    s.handleSessionList({ sessions: [pty('k')] })
    expect(s.sessions).toEqual([])
  })

  it('an update without node id keeps the node the page knew; unknown sessions are not added', () => {
    fakeCore()
    const s = useSessionsStore()
    s.handleSessionList({ sessions: [pty('a', { node_id: 'N' })] })
    s.handleSessionUpdated({ session: pty('a', { name: 'renamed' }) })
    s.handleSessionUpdated({ session: pty('zz') })
    expect(s.sessions).toEqual([pty('a', { node_id: 'N', name: 'renamed' })])
  })

  it('killing hides at once; without confirmation the reaper kills again and removes it', async () => {
    const core = fakeCore({ kill_session: () => new Promise(() => {}) })
    const s = useSessionsStore()
    s.handleSessionList({ sessions: [pty('a')] })
    s.killSession('a')
    s.killSession('a')
    expect(s.visibleSessions).toEqual([])
    expect(s.sessions).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(KILL_REAPER_MS)
    expect(core.named('kill_session')).toHaveLength(2)
    expect(s.sessions).toEqual([])
  })

  it('a disconnect keeps buffers and applied numbers but rejects waiting resizes', async () => {
    fakeCore()
    const s = useSessionsStore()
    s.handleSessionList({ sessions: [pty('a')] })
    s.handleOutput({ session_id: 'a', seq: 5, data: 'hi' })
    const resize = s.resizePty('a', 24, 80).catch((e) => String(e))
    s.clearAllSessions()
    expect(await resize).toContain('PTY resize cancelled by disconnect')
    expect(s.sessions).toEqual([])
    expect(s.appliedSeq('a')).toBe(5)
    expect(s.bufferOf('a')).toEqual(['hi'])
    expect(s.sessionListSynced).toBe(false)
  })

  it('frames at and before a resize boundary are written, also when the boundary overtook them', () => {
    fakeCore()
    const s = useSessionsStore()
    s.handleSessionList({ sessions: [pty('a')] })
    const written: string[] = []
    s.ptyBus.on('a', (f) => written.push(f.data))
    s.handleOutput({ session_id: 'a', seq: 1, data: '$ ' })
    // The daemon names the next frame, 4; frames 2 and 3 were held back.
    s.handlePtyResizeBoundary({ session_id: 'a', seq: 4, cols: 100, rows: 30, request_id: null })
    for (const [seq, data] of [[2, 'echo'], [3, ' hi\r\n'], [4, 'hi\r\n$ ']] as const) s.handleOutput({ session_id: 'a', seq, data })
    expect(written).toEqual(['$ ', 'echo', ' hi\r\n', 'hi\r\n$ '])
    // What a resume or the cache takes as shown is what was written.
    expect(s.appliedSeq('a')).toBe(4)
  })
})

describe('claims', () => {
  it.each([
    ['mine', 'c1', true],
    ['a prior one of mine', 'c0', true],
    ["someone else's", 'other', false],
  ])('a session claimed by %s connection: auto reclaim %j', async (_l, claim, want) => {
    fakeCore({ connect: () => ({ address: 'a:1', connection_id: 'c1' }) })
    const conn = useConnectionStore()
    const p = conn.connect(['a:1'], 't')
    await vi.advanceTimersByTimeAsync(750)
    await p
    conn.priorConnectionIds = new Set(['c0'])
    expect(useSessionsStore().canAutoReclaim(pty('s', { claim_id: claim }))).toBe(want)
  })

  it('an unclaimed session follows the never-owned flag unless this client created it', () => {
    fakeCore()
    const s = useSessionsStore()
    expect(s.canAutoReclaim(pty('s'), true)).toBe(true)
    expect(s.canAutoReclaim(pty('s'), false)).toBe(false)
    expect(s.canAutoReclaim(undefined)).toBe(false)
  })
})

describe('terminal input', () => {
  it('input of one session is sent strictly in call order, one flush at a time', async () => {
    let inFlight = 0
    let maxInFlight = 0
    const core = fakeCore({
      send_pty_input: async () => {
        maxInFlight = Math.max(maxInFlight, ++inFlight)
        await new Promise((r) => setTimeout(r, 1))
        inFlight--
      },
    })
    const s = useSessionsStore()
    const keys = Array.from({ length: 50 }, (_, i) => String.fromCharCode(97 + (i % 26)))
    const all = keys.map((k) => s.sendPtyInput('a', k))
    await vi.advanceTimersByTimeAsync(200)
    await Promise.all(all)
    expect(core.named('send_pty_input').map((c) => c.args.data).join('')).toBe(keys.join(''))
    expect(maxInFlight).toBe(1)
  })

  it('a 10,000-character paste goes out in chunks of at most 4096 that never split an escape or a pair', () => {
    const text = ('x'.repeat(4090) + '\x1b[200~' + '😀'.repeat(10)).repeat(2) + 'tail'
    const chunks = splitPtyInput(text)
    expect(chunks.join('')).toBe(text)
    for (const c of chunks) {
      expect(c.length).toBeLessThanOrEqual(4096)
      const last = c.charCodeAt(c.length - 1)
      expect(last >= 0xd800 && last <= 0xdbff).toBe(false)
      expect(/\x1b\[?[0-9;]*$/.test(c)).toBe(false)
    }
  })
})

describe('terminal titles', () => {
  it('a title split across two chunks is still found; a shell-prompt title is ignored', () => {
    const first = scanTitles('', 'out\x1b]0;my ti')
    expect(first.title).toBeNull()
    expect(scanTitles(first.carry, 'tle\x07more').title).toBe('my title')
    expect(scanTitles('', '\x1b]2;user@host: ~/src\x07').title).toBeNull()
  })

  it('the store keeps the last title as the terminal title of the workspace', () => {
    fakeCore()
    const s = useSessionsStore()
    s.handleSessionList({ sessions: [pty('a')] })
    s.handleOutput({ session_id: 'a', seq: 1, data: '\x1b]0;vim notes.md\x1b\\' })
    expect(useWorkspaceStore().terminalTitles.a).toBe('vim notes.md')
  })
})

it('the export names the file after the session with unsafe characters replaced', () => {
  fakeCore()
  const s = useSessionsStore()
  s.handleSessionList({ sessions: [pty('id-1', { name: 'a b/c', created_at: '2026-03-04T05:06:07Z', working_dir: '/w' })] })
  s.handleOutput({ session_id: 'id-1', seq: 1, data: 'hello' })
  const out = s.exportText('id-1')!
  expect(out.filename).toBe('vesk-session-a_b_c-2026-03-04.txt')
  expect(out.text).toContain('Vesk Session Export\n===================\nName:    a b/c\n')
  expect(out.text.endsWith('--- Output ---\nhello')).toBe(true)
})

describe('adoption', () => {
  it('waits for the daemon: its refusal fails the call, the created session with that pid ends it', async () => {
    const { refused } = await import('../../lib/answers')
    fakeCore()
    const s = useSessionsStore()
    const refusedOne = s.adoptSession(999999)
    await vi.advanceTimersByTimeAsync(0)
    refused('no process 999999 is running')
    await expect(refusedOne).rejects.toThrow('no process 999999 is running')
    const taken = s.adoptSession(4242)
    let done = false
    void taken.then(() => (done = true))
    await vi.advanceTimersByTimeAsync(0)
    s.handleSessionCreated({ session: pty('other', { adopted_pid: 1 }) })
    await vi.advanceTimersByTimeAsync(0)
    expect(done).toBe(false)
    s.handleSessionCreated({ session: pty('a', { mode: 'adopted', adopted_pid: 4242 }) })
    await expect(taken).resolves.toBeUndefined()
  })
})
