import { beforeEach, describe, expect, it } from 'vitest'
import { chooseOption, fakeCore, freshPinia, flush, optionsOf } from '../../../tests/helpers'
import { refused } from '../../lib/answers'
import { NIL_UUID, resultState, useTeamsStore, type Team, type TeamChatMessage } from './teams'
import { mount } from '@vue/test-utils'
import TeamAgentPicker from './TeamAgentPicker.vue'
import { useAgentModelsStore } from '../agents/models'
import type { TeamAgent } from './teams'
import { diagnosticsOf, memberActivity, membersOf, validTarget, type Member } from './activity'

beforeEach(() => freshPinia())

const team = (over: Partial<Team> = {}): Team => ({
  id: 'T', name: 'crew', leader_session_id: 'L', worker_session_ids: ['W1', 'W2'], status: 'active',
  created_at: '2026-01-01T00:00:00Z', last_active: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:05Z', ...over,
})
const msg = (id: string, sent_at: string, from = NIL_UUID, to: string | null = null): TeamChatMessage => ({ id, from_session_id: from, to_session_id: to, payload: id, sent_at })

describe('teams store', () => {
  it('a list that omits a team keeps it, and an older copy does not replace a newer one', () => {
    fakeCore()
    const s = useTeamsStore()
    s.onTeamList({ teams: [team(), team({ id: 'U', name: 'other' })] })
    s.onTeamList({ teams: [team({ name: 'stale', updated_at: '2026-01-01T00:00:01Z' })] })
    expect(s.teams.map((t) => t.name)).toEqual(['crew', 'other'])
    s.onTeamUpdated({ team: team({ name: 'renamed', updated_at: '2026-01-01T00:00:09Z' }) })
    expect(s.teams[0].name).toBe('renamed')
  })

  it('a catalogue without provider replaces all of it; one with a provider only that list', () => {
    fakeCore()
    const s = useTeamsStore()
    s.onAgentModelList({ models: [{ provider: 'claude', id: 'a', label: 'A' }, { provider: 'codex', id: 'b', label: 'B' }] })
    s.onAgentModelList({ provider: 'codex', models: [{ provider: 'codex', id: 'c', label: 'C' }] })
    expect(s.modelsFor('claude').map((m) => m.id)).toEqual(['a'])
    expect(s.modelsFor('codex').map((m) => m.id)).toEqual(['c'])
    s.onAgentModelList({ models: [] })
    expect(s.modelsByProvider).toEqual({})
  })

  it('a result for an unknown team is ignored; a known one records it', () => {
    fakeCore()
    const s = useTeamsStore()
    s.onWorkerResultReceived({ team_id: 'X', worker_session_id: 'W1', success: true })
    expect(s.teams).toEqual([])
    s.onTeamList({ teams: [team()] })
    s.onWorkerResultReceived({ team_id: 'T', worker_session_id: 'W1', success: false, result: 'no program', reported_via: 'stop_hook_fallback' })
    expect(resultState(s.teams[0].worker_results?.W1)).toBe('failure')
  })

  it('a message seen twice (history and live) appears once, in time order', () => {
    fakeCore()
    const s = useTeamsStore()
    s.onTeamMessage({ team_id: 'T', message: msg('b', '2026-01-01T00:00:02Z') })
    s.onTeamMessageHistory({ team_id: 'T', messages: [msg('c', '2026-01-01T00:00:03Z'), msg('b', '2026-01-01T00:00:02Z'), msg('a', '2026-01-01T00:00:02Z')] })
    expect(s.teamMessages.T.map((m) => m.id)).toEqual(['a', 'b', 'c'])
  })

  it('the user prompts a member as the nil id; a creation waits for its team, absent fields left out', async () => {
    const core = fakeCore()
    const s = useTeamsStore()
    await s.promptMember({ team_id: 'T', session_id: 'W1', payload: 'go' })
    let done = false
    const created = s.createTeam({ name: 'n', working_dir: '/r' }).then(() => (done = true))
    await flush()
    expect(core.named('relay_team_message')[0].args).toEqual({ teamId: 'T', fromSessionId: NIL_UUID, toSessionId: 'W1', payload: 'go' })
    expect(core.named('create_team')[0].args).toEqual({ name: 'n', workingDir: '/r' })
    s.onTeamCreated({ team: team({ name: 'other' }) })
    await flush()
    expect(done).toBe(false)
    s.onTeamCreated({ team: team({ name: 'n' }) })
    await created
  })

  it('a creation the daemon refuses fails with the daemon\'s text, not as done', async () => {
    fakeCore()
    const s = useTeamsStore()
    const created = s.createTeam({ name: 'n', working_dir: '/r', agent: { kind: 'open_code' } })
    await flush()
    refused("starting the team's leader: no program `opencode`")
    await expect(created).rejects.toThrow("starting the team's leader: no program `opencode`")
    expect(s.lastError).toBe("Starting the team's leader: no program `opencode`")
    expect(refused('unrelated')).toBe(false)
    expect(s.lastError).toBe("Starting the team's leader: no program `opencode`")
  })

  it.each([
    [undefined, 'pending'],
    [{ success: true, reported_at: '', reported_via: 'explicit' }, 'success'],
    [{ success: false, reported_at: '', reported_via: 'explicit' }, 'failure'],
    [{ success: null, reported_at: '', reported_via: 'stop_hook_fallback' }, 'unverified'],
    [{ success: true, reported_at: '', reported_via: 'stop_hook_fallback' }, 'unverified'],
    [{ success: false, reported_at: '', reported_via: 'stop_hook_fallback' }, 'failure'],
  ])('a result %j reads %s', (r, state) => expect(resultState(r as any)).toBe(state))
})

describe('member activity', () => {
  const t = team({ worker_meta: { W1: { started_at: '2026-01-01T00:00:10Z' } } })
  const worker: Member = { sessionId: 'W1', label: 'w1', leader: false }
  const base = { team: t, member: worker, exists: true, exitCode: null, messages: [], firstSeenWorking: null, now: Date.parse('2026-01-01T00:01:10Z') }
  const user = JSON.stringify({ type: 'vesk_user', text: 'go', at: 0 })
  const toolUse = (id: string, name: string) => JSON.stringify({ type: 'assistant', message: { content: [{ type: 'tool_use', id, name, input: {} }] } })
  const text = JSON.stringify({ type: 'assistant', message: { content: [{ type: 'text', text: 'hm' }] } })

  it('a member whose session vanished after output is stopped, its exit code a diagnostic, also 0', () => {
    for (const code of [0, 127]) {
      const a = memberActivity({ ...base, exists: false, exitCode: code, lines: [user, JSON.stringify({ type: 'stderr', data: 'boom' })] })
      expect(a.state).toBe('ended')
      const d = diagnosticsOf([worker], { W1: a })
      expect(d.map((x) => x.summary)).toEqual([`Agent process exited with code ${code}`, '1 stderr line'])
    }
  })

  it('a done turn with denied tools needs approval and names them', () => {
    const done = JSON.stringify({ type: 'result', subtype: 'success', result: 'x', permission_denials: [{ tool_name: 'Bash' }, { tool_name: 'Write' }] })
    const a = memberActivity({ ...base, lines: [user, done] })
    expect(a.state).toBe('blocked')
    expect(diagnosticsOf([worker], { W1: a })[0].summary).toBe('Needs approval for Bash, Write')
  })

  it('an open tool use with later text still reads as running that tool', () => {
    const a = memberActivity({ ...base, lines: [user, toolUse('1', 'Read'), toolUse('2', 'Bash'), text] })
    expect(a).toMatchObject({ state: 'working', label: 'Running Bash' })
    const closed = JSON.stringify({ type: 'user', message: { content: [{ type: 'tool_result', tool_use_id: '2' }] } })
    expect(memberActivity({ ...base, lines: [user, toolUse('1', 'Read'), toolUse('2', 'Bash'), closed] }).label).toBe('Running Read')
  })

  it('elapsed time counts from the last message to the member or everyone, not from its own', () => {
    const messages = [msg('a', '2026-01-01T00:00:40Z', NIL_UUID, 'W1'), msg('b', '2026-01-01T00:00:50Z', 'W1', null), msg('c', '2026-01-01T00:00:30Z', 'L', null)]
    expect(memberActivity({ ...base, messages, lines: [user] }).elapsed).toBe(30)
  })

  it('an error result fails the member with its text; nothing at all is unknown', () => {
    const err = JSON.stringify({ type: 'result', subtype: 'error_during_execution', is_error: true, result: '  out of credit ' })
    expect(memberActivity({ ...base, lines: [user, err] })).toMatchObject({ state: 'failed', error: 'out of credit' })
    expect(memberActivity({ ...base, exists: false, lines: [] }).state).toBe('unknown')
  })

  it('members: a managed leader first, then the workers; headless teams have none', () => {
    expect(membersOf(t, (id) => id.toLowerCase()).map((m) => m.label)).toEqual(['Leader', 'w1', 'w2'])
    expect(membersOf(team({ headless: true }), (id) => id).map((m) => m.sessionId)).toEqual(['W1', 'W2'])
  })

  it('a chat target that left the team moves to the leader, else the first worker', () => {
    expect(validTarget('W9', t)).toBe('__leader__')
    expect(validTarget('W9', team({ headless: true }))).toBe('W1')
    expect(validTarget('__broadcast__', team({ headless: true, worker_session_ids: [] }))).toBe('__broadcast__')
    expect(validTarget('W2', t)).toBe('W2')
  })
})

describe('the agent picker', () => {
  it('offers the chosen provider\'s models; a model hides the capability; a new kind clears the model; arguments split on blanks', async () => {
    fakeCore()
    useAgentModelsStore().handleAgentModelList({ models: [
      { provider: 'open_code', id: 'oc-1', label: 'OC One', tier: 'fast', recommended: false, source: 'config' } as never,
      { provider: 'claude', id: 'cl-1', label: 'Claude One', tier: 'fast', recommended: false, source: 'config' } as never,
    ] })
    const w = mount(TeamAgentPicker, { props: { agent: { kind: 'open_code' }, 'onUpdate:agent': (a: TeamAgent) => w.setProps({ agent: a }) } })
    await flush()
    const select = w.get('[data-testid="team-agent-model"]')
    expect((await optionsOf(select)).map((o) => o.text)).toEqual(["Default (OpenCode's own)", 'OC One (Fast)', 'Custom model id...'])
    expect(w.find('[data-testid="team-agent-tier"]').exists()).toBe(true)
    await chooseOption(select, 'oc-1')
    expect(w.props('agent')).toEqual({ kind: 'open_code', model: 'oc-1' })
    expect(w.find('[data-testid="team-agent-tier"]').exists()).toBe(false)
    await chooseOption(w.get('[data-testid="team-agent-kind"]'), 'claude')
    expect(w.props('agent')).toEqual({ kind: 'claude' })
    await w.get('input[placeholder="--temperature 0.2"]').setValue('  --a 1   --b ')
    expect(w.props('agent')).toEqual({ kind: 'claude', args: ['--a', '1', '--b'] })
  })
})

describe('edit team dialog', () => {
  it('a team updated while it is edited keeps what the user typed; fields left as they were follow the update', async () => {
    const core = fakeCore()
    const s = useTeamsStore()
    s.onTeamList({ teams: [team({ leader_instructions: 'old lead', worker_instructions: 'old work' })] })
    const { defineComponent, h } = await import('vue')
    const EditTeamDialog = (await import('./EditTeamDialog.vue')).default
    // The team page passes the store's copy, replaced on each update.
    const Page = defineComponent({ setup: () => () => h(EditTeamDialog, { open: true, team: s.teams[0] }) })
    document.body.innerHTML = ''
    const w = mount(Page, { attachTo: document.body })
    await flush()
    const [leader, worker] = [...document.querySelectorAll('textarea')]
    leader.value = 'mine'
    leader.dispatchEvent(new Event('input'))
    s.onWorkerResultReceived({ team_id: 'T', worker_session_id: 'W1', success: true, result: 'done' })
    s.onTeamUpdated({ team: { ...s.teams[0], worker_instructions: 'new work', updated_at: '2026-01-01T00:00:09Z' } })
    await flush()
    expect([leader.value, worker.value]).toEqual(['mine', 'new work'])
    document.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flush()
    expect(core.named('update_team')[0].args).toMatchObject({ teamId: 'T', name: 'crew', leaderInstructions: 'mine', workerInstructions: 'new work' })
    w.unmount()
  })
})
