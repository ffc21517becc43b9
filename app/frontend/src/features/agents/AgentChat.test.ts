import { beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { fakeCore, freshPinia } from '../../../tests/helpers'
import AgentChat from './AgentChat.vue'
import { resetTranscriptCache } from './transcript'
import { resetChatDefaultsForTests } from './providers'
import { localMessages, recordLocalMessage } from './localMessages'
import { useSessionsStore } from '../sessions/store'

const j = (v: unknown) => JSON.stringify(v)
const user = (text: string, at = Date.now()) => j({ type: 'vesk_user', text, at })
const init = j({ type: 'system', subtype: 'init', model: 'm' })
const answer = (text: string) => j({ type: 'assistant', message: { content: [{ type: 'text', text }] } })
const done = j({ type: 'result', subtype: 'success', is_error: false, result: 'ok' })
const ask = (id: string, toolName: string, input: unknown) =>
  j({ type: 'control_request', request_id: id, request: { subtype: 'can_use_tool', tool_use_id: `u${id}`, tool_name: toolName, input } })

beforeEach(() => {
  freshPinia()
  fakeCore()
  resetTranscriptCache()
  resetChatDefaultsForTests()
  delete (window as any).__pwned
})

describe('AgentChat', () => {
  it('shows the empty hint, then the conversation with the answer as Markdown', async () => {
    const w = mount(AgentChat, { props: { lines: [], emptyHint: 'Ask anything.' } })
    expect(w.get('[data-testid="agent-chat-empty"]').text()).toBe('Ask anything.')
    await w.setProps({ lines: [user('hi'), init, answer('**bold** `x`'), done] })
    expect(w.get('[data-testid="chat-user-message"]').text()).toBe('hi')
    // The Markdown renderer loads with the first answer drawn; on a loaded
    // machine that import alone can take seconds.
    await vi.waitFor(() => expect(w.get('[data-testid="chat-agent-turn"] strong').text()).toBe('bold'), { timeout: 15_000 })
    expect(w.find('[data-testid="chat-working"]').exists()).toBe(false)
  })

  it('an answer carrying a script or an onerror handler runs nothing', async () => {
    const evil = '<script>window.__pwned = 1</script><img src=x onerror="window.__pwned=2"> and [x](javascript:window.__pwned=3)'
    const w = mount(AgentChat, { props: { lines: [user('hi'), init, answer(evil), done] }, attachTo: document.body })
    await nextTick()
    const turn = w.get('[data-testid="chat-agent-turn"]').element
    await vi.waitFor(() => expect(turn.querySelector('[data-testid="chat-markdown"]')?.textContent).not.toBe(''), { timeout: 15_000 })
    expect(turn.querySelector('script, img, [onerror]')).toBeNull()
    expect(turn.querySelector('a')).toBeNull()
    expect(turn.textContent).toContain('<script>window.__pwned = 1</script>')
    await new Promise((r) => setTimeout(r, 20))
    expect((window as any).__pwned).toBeUndefined()
    w.unmount()
  })

  it('a running turn shows the working line with the running tool and a stop button', async () => {
    const tool = j({ type: 'assistant', message: { content: [{ type: 'tool_use', id: 't1', name: 'Bash', input: { command: 'ls' } }] } })
    const w = mount(AgentChat, { props: { lines: [user('go'), init, tool], stoppable: true } })
    expect(w.get('[data-testid="chat-working"]').text()).toContain('Running Bash…')
    await w.get('[data-testid="chat-turn-stop"]').trigger('click')
    expect(w.emitted('stop')).toHaveLength(1)
    expect(w.emitted('in-flight-change')?.at(-1)).toEqual([true])
  })

  it('approving sends every plain request once, and the pending mark clears when the requests go', async () => {
    const lines = [user('go'), init, ask('r1', 'Bash', { command: 'rm -rf build' }), ask('r2', 'Write', { path: 'a' })]
    const w = mount(AgentChat, { props: { lines } })
    expect(w.get('[data-testid="chat-permission"]').text()).toContain('The agent needs your approval to use:')
    await w.get('[data-testid="chat-approve"]').trigger('click')
    await w.get('[data-testid="chat-approve"]').trigger('click')
    const approve = w.emitted('approve')!
    expect(approve).toHaveLength(1)
    expect(approve[0][0]).toEqual(['r1', 'r2'])
    expect(approve[0][2]).toEqual({})
    expect(w.get('[data-testid="chat-approve"]').text()).toBe('Approving...')
    await w.setProps({ lines: [...lines, j({ type: 'control_response', response: { request_id: 'r1' } }), j({ type: 'control_response', response: { request_id: 'r2' } })] })
    expect(w.find('[data-testid="chat-permission"]').exists()).toBe(false)
  })

  it('a question card with two questions waits for both answers; free text alone is an answer', async () => {
    const input = { questions: [{ question: 'Colour?', options: [{ label: 'Red' }, { label: 'Blue' }] }, { question: 'Size?', options: [{ label: 'S' }] }] }
    const w = mount(AgentChat, { props: { lines: [user('go'), init, ask('q1', 'AskUserQuestion', input)] } })
    const card = w.get('[data-testid="chat-question"]')
    expect(card.text()).toContain('The agent has questions')
    const send = () => card.findAll('button').find((b) => b.text() === 'Send answer')!
    expect(send().attributes('disabled')).toBeDefined()
    await card.findAll('button').find((b) => b.text() === 'Blue')!.trigger('click')
    expect(send().attributes('disabled')).toBeDefined()
    await card.findAll('input')[1].setValue('large')
    expect(send().attributes('disabled')).toBeUndefined()
    await send().trigger('click')
    expect(w.emitted('approve')![0][2]).toEqual({ q1: { 'Colour?': 'Blue', 'Size?': 'large' } })
  })

  it('with activity hidden a failing tool result still shows; the toggle shows the steps', async () => {
    const lines = [
      user('go'), init,
      j({ type: 'assistant', message: { content: [{ type: 'tool_use', id: 't1', name: 'Read', input: {} }] } }),
      j({ type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: 't1', content: 'no such file', is_error: true }] } }),
      done,
    ]
    const w = mount(AgentChat, { props: { lines } })
    expect(w.findAll('[data-testid="chat-tool-use"]')).toHaveLength(0)
    expect(w.get('[data-testid="chat-tool-result"]').text()).toContain('no such file')
    await w.get('.activity-toggle').trigger('click')
    expect(w.findAll('[data-testid="chat-tool-use"]')).toHaveLength(1)
  })

  // The page's own echo of a prompt stands in only until the daemon's record
  // of it arrives; both at once read as a second, unanswered prompt.
  it('a prompt sent from the page shows once when the daemon records it, and a repeated prompt still shows', async () => {
    localMessages.value = {}
    const t = Date.now()
    recordLocalMessage('s1', 'hello', t)
    const w = mount(AgentChat, { props: { sessionId: 's1' } })
    const prompts = () => w.findAll('[data-testid="chat-user-message"]').map((m) => m.text())
    expect(prompts()).toEqual(['hello'])
    useSessionsStore().outputBuffers = { s1: [user('hello', t + 40), init, answer('hi there'), done] }
    await nextTick()
    expect(prompts()).toEqual(['hello'])
    recordLocalMessage('s1', 'hello', t + 5000)
    await nextTick()
    expect(prompts()).toEqual(['hello', 'hello'])
    localMessages.value = {}
  })
})
