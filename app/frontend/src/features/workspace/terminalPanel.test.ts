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
  await vi.waitFor(() => expect(w.get('[data-testid="chat-agent-turn"]').text()).toContain('all is well'))
  expect(w.text()).not.toContain('"type"')
  w.unmount()
})
