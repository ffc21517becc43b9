import { beforeEach, expect, it, vi } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { createRouter, createMemoryHistory } from 'vue-router'
import { fakeCore, freshPinia } from '../../../tests/helpers'
import { useConnectionStore } from '../connection/store'
import { useSessionsStore } from '../sessions/store'
import { NIL_UUID, useTeamsStore, type Team } from './teams'
import TeamDetailView from './TeamDetailView.vue'
import TeamsView from './TeamsView.vue'

beforeEach(() => freshPinia())

const team = (over: Partial<Team> = {}): Team => ({
  id: 'T1', name: 'crew', leader_session_id: NIL_UUID, headless: true, worker_session_ids: ['W1', 'W2', 'W3'], status: 'active',
  created_at: '2026-01-01T00:00:00Z', last_active: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:01Z',
  worker_results: {
    W1: { success: true, result: 'wrote one.txt', reported_at: '2026-01-01T00:00:02Z', reported_via: 'explicit' },
    W2: { success: false, result: "The worker's agent ended with exit code 127 before it answered", reported_at: '2026-01-01T00:00:02Z', reported_via: 'stop_hook_fallback' },
  },
  ...over,
})

async function setup(component: any, path: string) {
  const core = fakeCore()
  ;(useConnectionStore() as any).connected = true
  const router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: '/teams', name: 'teams', component: { template: '<div>list</div>' } },
      { path: '/teams/:id', name: 'team-detail', component: { template: '<div/>' } },
      { path: '/sessions/:id', name: 'session-detail', component: { template: '<div/>' } },
    ],
  })
  await router.push(path)
  const w = mount(component, { global: { plugins: [router] }, attachTo: document.body })
  await flushPromises()
  return { core, router, w }
}

it('the detail page shows each worker\'s result state, and a team that left the list sends the page back once', async () => {
  const store = useTeamsStore()
  store.onTeamList({ teams: [team(), team({ id: 'T2', name: 'other' })] })
  const { core, router, w } = await setup(TeamDetailView, '/teams/T1')
  expect(core.named('get_team_messages')[0].args).toEqual({ teamId: 'T1' })
  expect(w.text()).toContain('External orchestrator (no Vesk leader session)')
  expect(w.findAll('[data-testid="worker-result-state"]').map((e) => e.text())).toEqual(['Done', 'Failed', 'Pending'])
  await w.get('[data-testid="worker-row-W2"] .worker-row').trigger('click')
  expect(w.get('[data-testid="worker-result"]').text()).toContain('exit code 127')
  const push = vi.spyOn(router, 'push')
  store.onTeamDeleted({ team_id: 'T1' })
  await flushPromises()
  store.onTeamDeleted({ team_id: 'T2' })
  await flushPromises()
  expect(push.mock.calls.filter(([to]) => to === '/teams')).toHaveLength(1)
  w.unmount()
})

it('the list counts agents and verified successes; a headless team has an external orchestrator', async () => {
  useTeamsStore().onTeamList({ teams: [team()] })
  const { w } = await setup(TeamsView, '/teams')
  const card = w.get('[data-testid="team-card-T1"]')
  expect(card.text()).toContain('External orchestrator')
  expect(card.get('[data-testid="team-done"]').text()).toBe('1')
  expect(card.text()).toMatch(/3\s*Agents/)
  w.unmount()
})

// A member's session that ended leaves the session list; the page still names it, never by its id.
it.each([
  { what: 'listed', listed: true, leader: 'crew · leader (renamed)', worker: 'crew · scout (renamed)' },
  { what: 'gone from the list', listed: false, leader: 'crew · leader', worker: 'crew · scout' },
])('the coordinator and the workers are named when their sessions are $what', async ({ listed, leader, worker }) => {
  const LEAD = '2b5d172f-0000-4000-8000-000000000001', W = '9c1e0a77-0000-4000-8000-000000000002'
  if (listed) {
    useSessionsStore().handleSessionList({ sessions: [
      { id: LEAD, mode: 'sdk', name: 'crew · leader (renamed)', working_dir: '/tmp' },
      { id: W, mode: 'sdk', name: 'crew · scout (renamed)', working_dir: '/tmp' },
    ] } as any)
  }
  useTeamsStore().onTeamList({ teams: [team({ headless: false, leader_session_id: LEAD, worker_session_ids: [W], worker_results: {}, worker_meta: { [W]: { name: 'scout' } } })] })
  const list = await setup(TeamsView, '/teams')
  const card = list.w.get('[data-testid="team-card-T1"]')
  expect(card.text()).toContain(`Coordinator: ${leader}`)
  expect(card.text()).toContain(worker)
  expect(card.text()).not.toContain('2b5d172f')
  list.w.unmount()
  const detail = await setup(TeamDetailView, '/teams/T1')
  expect(detail.w.text()).toContain(leader)
  expect(detail.w.text()).toContain(worker)
  detail.w.unmount()
})
