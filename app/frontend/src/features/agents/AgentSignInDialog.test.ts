import { beforeEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { useSessionsStore } from '../sessions/store'
import AgentSignInDialog from './AgentSignInDialog.vue'

let core: ReturnType<typeof fakeCore>
const record = { session_id: 'agent-1', run_as_user: 'ada', working_dir: '/w', provider: 'claude', detail: 'Invalid API key' }
const router = () => createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', name: 'any', component: { template: '<div />' } }] })

beforeEach(() => {
  freshPinia()
  core = fakeCore({ new_session: () => 'login-1' })
  document.body.innerHTML = ''
})

async function open(rec = record) {
  const w = mount(AgentSignInDialog, { props: { open: false, record: rec }, global: { plugins: [router()] }, attachTo: document.body })
  await w.setProps({ open: true })
  await flush()
  await nextTick()
  return w
}

describe('the agent sign-in dialog', () => {
  it('runs the login command hidden as the same user, takes a pasted code, and closes on success', async () => {
    const w = await open()
    expect(core.named('new_session')[0].args).toMatchObject({
      mode: 'pty', command: 'claude', arguments: ['auth', 'login'], runAsUser: 'ada', hidden: true, name: 'Sign in (ada)', workingDir: '/w',
    })
    expect(document.body.textContent).toContain('Waiting for the sign-in link...')
    const sessions = useSessionsStore()
    sessions.handleAgentAuthRequired(record)
    sessions.handleAgentLoginPrompt({ session_id: 'login-1', provider: 'claude', url: 'https://x.example/a', user_code: null, needs_code: true } as never)
    await nextTick()
    const field = document.querySelector<HTMLInputElement>('[data-testid="sign-in-code"]')!
    field.value = ' good-code '
    field.dispatchEvent(new Event('input'))
    await nextTick()
    field.closest('form')!.dispatchEvent(new Event('submit'))
    await flush()
    expect(core.named('send_pty_input').map((c) => c.args)).toEqual([{ sessionId: 'login-1', data: 'good-code\r' }])
    sessions.handleAgentLoginCompleted({ session_id: 'login-1', success: true, exit_code: 0 } as never)
    await nextTick()
    expect(w.emitted('signed-in')).toHaveLength(1)
    expect(w.emitted('update:open')?.at(-1)).toEqual([false])
    expect(sessions.agentAuthRequired['agent-1']).toBeUndefined()
    w.unmount()
  })

  it('OpenRouter never starts a terminal and offers its API key setting', async () => {
    const w = await open({ ...record, provider: 'openrouter' })
    expect(core.named('new_session')).toHaveLength(0)
    expect(document.body.textContent).toContain('Configure OPENROUTER_API_KEY or [openrouter].api_key on this node, then retry.')
    expect(document.body.textContent).toContain('Configure API key')
    w.unmount()
  })

  it('a Codex prompt with a code shows the code and no paste field', async () => {
    const w = await open({ ...record, provider: 'codex' })
    useSessionsStore().handleAgentLoginPrompt({ session_id: 'login-1', provider: 'codex', url: 'https://x.example/d', user_code: 'ABCD-1234', needs_code: false } as never)
    await nextTick()
    expect(document.querySelector('[data-testid="sign-in-user-code"]')?.textContent).toBe('ABCD-1234')
    expect(document.querySelector('[data-testid="sign-in-code"]')).toBeNull()
    w.unmount()
  })
})
