import { beforeEach, expect, it } from 'vitest'
import { flushPromises, mount } from '@vue/test-utils'
import { createMemoryHistory, createRouter } from 'vue-router'
import { fakeCore, freshPinia } from '../../../tests/helpers'
import { useConnectionStore } from '../connection/store'
import { useSessionsStore } from './store'
import SessionDetailView from './SessionDetailView.vue'

beforeEach(() => freshPinia())

const HERE = '11111111-1111-4111-8111-111111111111'
const OTHER = '22222222-2222-4222-8222-222222222222'

async function openDetail() {
  fakeCore()
  const conn = useConnectionStore() as any
  conn.connected = true
  useSessionsStore().handleSessionList({ sessions: [{ id: HERE, mode: 'sdk', name: 'agent', working_dir: '/tmp' }] })
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/sessions', component: { template: '<div/>' } },
      { path: '/sessions/:id', name: 'session-detail', component: { template: '<div/>' } },
    ],
  })
  await router.push(`/sessions/${HERE}`)
  const w = mount(SessionDetailView, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return w
}

it.each([
  ['an error left from before the view opened', 'before', 'failed to spawn shell', false],
  ['an error naming another session', 'after', `cannot write to session ${OTHER}: closed`, false],
  ['an error naming this session', 'after', `cannot write to session ${HERE}: closed`, true],
  ['an error naming no session', 'after', 'the daemon is shutting down', true],
])('the error banner: %s', async (_, when, message, shown) => {
  if (when === 'before') {
    fakeCore()
    useSessionsStore().handleError(message)
  }
  const w = await openDetail()
  if (when === 'after') useSessionsStore().handleError(message)
  await flushPromises()
  // The banner begins the daemon's text with a capital letter.
  const banner = w.find('[role="alert"]')
  expect(banner.exists() && banner.text().toLowerCase().includes(message.toLowerCase())).toBe(shown)
  w.unmount()
})
