import { beforeEach, expect, it, vi } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { fakeCore, freshPinia } from '../../../tests/helpers'
import { useConnectionStore } from '../connection/store'
import { useSessionsStore } from '../sessions/store'
import { resetTranscriptCache } from '../agents/transcript'
import TerminalPanel from './TerminalPanel.vue'

beforeEach(() => {
  freshPinia()
  resetTranscriptCache()
})

const j = (v: unknown) => JSON.stringify(v)

// An agent session in a pane reads as its transcript, not as raw lines.
it('an agent session in a pane shows its prompt and the reply, not its JSON lines', async () => {
  fakeCore()
  ;(useConnectionStore() as any).connected = true
  const sessions = useSessionsStore()
  const session = { id: 'a1', mode: 'sdk' as const, name: 'agent', working_dir: '/w', provider: 'claude' }
  sessions.handleSessionList({ sessions: [session] })
  sessions.outputBuffers = {
    a1: [
      j({ type: 'vesk_user', text: 'what is up', at: Date.now() }),
      j({ type: 'system', subtype: 'init', model: 'm' }),
      j({ type: 'assistant', message: { content: [{ type: 'text', text: 'all is well' }] } }),
      j({ type: 'result', subtype: 'success', is_error: false, result: 'ok' }),
    ],
  }
  const w = mount(TerminalPanel, { props: { session, focused: true }, attachTo: document.body })
  await flushPromises()
  expect(w.get('[data-testid="chat-user-message"]').text()).toBe('what is up')
  await vi.waitFor(() => expect(w.get('[data-testid="chat-agent-turn"]').text()).toContain('all is well'), { timeout: 15_000 })
  expect(w.text()).not.toContain('"type"')
  w.unmount()
})

// A shell that exits leaves every live list at once; its pane keeps the last
// output, says it ended and takes no keys.
it('a terminal whose program ended leaves the live lists and its pane says so', async () => {
  const core = fakeCore()
  ;(useConnectionStore() as any).connected = true
  const sessions = useSessionsStore()
  const session = { id: 't1', mode: 'pty' as const, name: 'sh', working_dir: '/w' }
  sessions.handleSessionList({ sessions: [session, { ...session, id: 't2', name: 'other' }] })
  sessions.outputBuffers = { t1: ['$ exit\r\n'] }
  sessions.handleSessionCompleted('t1', 3)
  expect(sessions.visibleSessions.map((s) => s.id)).toEqual(['t2'])
  expect(sessions.outputBuffers.t1).toEqual(['$ exit\r\n'])
  const w = mount(TerminalPanel, { props: { session: sessions.endedSessions.t1, focused: true }, attachTo: document.body })
  await flushPromises()
  expect(w.get('[data-testid="ended-banner"]').text()).toContain('Session ended with exit code 3')
  expect(core.named('attach_session')).toHaveLength(0)
  w.unmount()
  // Closing it lets go of it without asking the daemon, which has it no more.
  sessions.killSession('t1')
  expect(sessions.endedSessions.t1).toBeUndefined()
  expect(core.named('kill_session')).toHaveLength(0)
})

// The holder may be a client that has gone: a key asks for the claim without
// forcing it (the daemon decides), and not again at once.
it('a key typed into a pane another connection holds asks for the claim, unforced, once', async () => {
  const core = fakeCore()
  const conn = useConnectionStore() as any
  conn.connected = true
  conn.connectionId = 'me'
  const sessions = useSessionsStore()
  const session = { id: 'p1', mode: 'pty' as const, name: 'sh', working_dir: '/w', claim_id: 'gone', claimed_by: 'other' }
  sessions.handleSessionList({ sessions: [session] })
  const w = mount(TerminalPanel, { props: { session, focused: true }, attachTo: document.body })
  await flushPromises()
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'a', bubbles: true }))
  document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'b', bubbles: true }))
  await flushPromises()
  expect(core.named('claim_session').map((c) => c.args)).toEqual([{ sessionId: 'p1', force: false, reclaimConnectionIds: [] }])
  w.unmount()
})
