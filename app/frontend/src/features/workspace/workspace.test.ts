import { beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { LAYOUTS_KEY, LAYOUT_SAVE_DELAY_MS, readStoredLayouts, useWorkspaceStore } from './store'
import { useSessionsStore } from '../sessions/store'
import { leaves } from './paneTree'
import type { SessionInfo } from '../../stores/types'

const s = (id: string, dir = '/w/p'): SessionInfo => ({ id, mode: 'pty', working_dir: dir, created_at: `2026-01-01T00:00:0${id}Z` })

beforeEach(() => freshPinia())

describe('workspace store', () => {
  it('two sessions side by side: a split of the focused pane, the new one shown in the new pane', async () => {
    fakeCore()
    const sessions = useSessionsStore()
    sessions.handleSessionList({ sessions: [s('1'), s('2')] })
    const ws = useWorkspaceStore()
    ws.openSession('1')
    ws.splitPane(ws.focusedPaneId, 'h')
    expect(ws.focusedPaneEmpty).toBe(true)
    ws.openSession('2')
    expect(leaves(ws.paneRoot).map((l) => l.sessionId)).toEqual(['1', '2'])
    expect(ws.activeSession?.id).toBe('2')
    await flush()
    expect(ws.sessionGroupColors).toEqual({ 1: '#60a5fa', 2: '#60a5fa' })
  })

  it('a session opened before it is listed becomes the tab once it is', async () => {
    fakeCore()
    const sessions = useSessionsStore()
    const ws = useWorkspaceStore()
    ws.switchTab('9')
    expect(ws.activeProjectRoot).toBeNull()
    sessions.handleSessionCreated({ session: s('9', '/w/q') })
    await flush()
    expect(ws.activeProjectRoot).toBe('/w/q')
    expect(ws.activeTabByProject['/w/q']).toBe('9')
  })

  it('on a phone the workspace opens a session only while it is in view, so it never takes the terminal of another view', async () => {
    const touch = vi.spyOn(navigator, 'maxTouchPoints', 'get').mockReturnValue(5)
    try {
      fakeCore()
      const sessions = useSessionsStore()
      const ws = useWorkspaceStore()
      const shown = () => leaves(ws.paneRoot).map((l) => l.sessionId)
      sessions.handleSessionList({ sessions: [s('1'), s('2')] })
      await flush()
      sessions.handleSessionUpdated({ session: { ...s('2'), name: 'renamed' } })
      await flush()
      expect(shown()).not.toContain('1')
      ws.setInView(true)
      await flush()
      expect(shown()).toEqual(['1'])
    } finally {
      touch.mockRestore()
    }
  })

  it('closing a tab kills the session and shows its neighbour', async () => {
    const core = fakeCore()
    const sessions = useSessionsStore()
    sessions.handleSessionList({ sessions: [s('1'), s('2')] })
    const ws = useWorkspaceStore()
    ws.switchTab('1')
    await ws.closeTab('1')
    expect(core.named('kill_session').map((c) => c.args.sessionId)).toEqual(['1'])
    expect(leaves(ws.paneRoot).map((l) => l.sessionId)).toEqual(['2'])
  })

  it('the layout is stored after the delay and read back by the next page', async () => {
    vi.useFakeTimers()
    try {
      fakeCore()
      useSessionsStore().handleSessionList({ sessions: [s('1'), s('2')] })
      const ws = useWorkspaceStore()
      ws.openSession('1')
      ws.splitPane(ws.focusedPaneId, 'h')
      ws.openSession('2')
      await vi.advanceTimersByTimeAsync(LAYOUT_SAVE_DELAY_MS)
      const stored = readStoredLayouts(localStorage.getItem(LAYOUTS_KEY))
      expect(stored.activeLayoutId).toBe(ws.activeLayoutId)
      const { setActivePinia, createPinia } = await import('pinia')
      setActivePinia(createPinia())
      const again = useWorkspaceStore()
      expect(leaves(again.paneRoot).map((l) => l.sessionId)).toEqual(['1', '2'])
    } finally {
      vi.useRealTimers()
    }
  })

  it('panes keep their sessions until a full list arrives, then lose the ones that are gone', () => {
    fakeCore()
    localStorage.setItem(LAYOUTS_KEY, JSON.stringify({ layouts: { L: { tree: { type: 'leaf', id: 'root', sessionId: 'x' }, focusedPaneId: 'root' } }, activeLayoutId: 'L', layoutColors: {} }))
    const ws = useWorkspaceStore()
    expect(leaves(ws.paneRoot)[0].sessionId).toBe('x')
    useSessionsStore().handleSessionList({ sessions: [s('1')] })
    return flush().then(() => expect(leaves(ws.paneRoot)[0].sessionId).toBeNull())
  })

  it('a hidden background run opens in a pane of its own and stays there, though its project lists no tab for it', async () => {
    fakeCore()
    const sessions = useSessionsStore()
    const run = { ...s('7'), hidden: true, tags: ['dev-server'] }
    sessions.handleSessionList({ sessions: [s('1'), run] })
    const ws = useWorkspaceStore()
    ws.switchTab('7')
    await flush()
    expect(leaves(ws.paneRoot).map((l) => l.sessionId)).toEqual(['7'])
    expect(ws.activeSession?.id).toBe('7')
    expect(ws.layoutSessions.map((x) => x.session.id)).toEqual(['7'])
    expect(ws.activeProject?.sessions.map((x) => x.id)).toEqual(['1'])
    sessions.handleSessionList({ sessions: [s('1'), run] })
    await flush()
    expect(leaves(ws.paneRoot).map((l) => l.sessionId)).toEqual(['7'])
  })
})
