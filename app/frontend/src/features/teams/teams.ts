// The page's copy of the agent teams, their chat messages, the agent model
// catalogue per provider and the last merge preview or run of each team;
// every team command of the app core goes through here.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { invoke } from '../../bridge'
import { errorText } from '../../lib/text'
import { answered, sendAndAwait } from '../../lib/answers'
import { useClusterStore } from '../cluster/store'
import { useSessionsStore } from '../sessions/store'
import type { SessionInfo } from '../../stores/types'

export const NIL_UUID = '00000000-0000-0000-0000-000000000000'

export interface TeamAgent {
  kind: string
  model?: string
  args?: string[]
  command?: string
}

export interface WorkerResult {
  success: boolean | null
  result?: string | null
  reported_at: string
  reported_via?: 'explicit' | 'stop_hook_fallback' | string
}

export interface WorkerMeta {
  name?: string | null
  branch?: string | null
  working_dir?: string | null
  started_at?: string
  index?: number
  permission_mode?: string
}

export interface Team {
  id: string
  name: string
  leader_session_id?: string | null
  worker_session_ids: string[]
  status: string
  created_at: string
  last_active: string
  updated_at: string
  project_id?: string | null
  worker_results?: Record<string, WorkerResult>
  final_result?: string | null
  leader_agent?: TeamAgent | null
  worker_agents?: Record<string, TeamAgent>
  headless?: boolean
  root_dir?: string | null
  permission_mode?: string
  worker_roles?: Record<string, string>
  leader_instructions?: string | null
  worker_instructions?: string | null
  worker_meta?: Record<string, WorkerMeta>
}

export interface TeamChatMessage {
  id: string
  from_session_id: string
  to_session_id: string | null
  payload: string
  sent_at: string
}

export interface ModelInfo {
  provider: string
  id: string
  label: string
  tier?: string | null
  context_window?: number | null
  source?: string
  recommended?: boolean
}

export interface MergeEntry {
  worker_session_id: string
  name?: string | null
  branch: string
  ahead_commits: number
  changed_files: string[]
  conflicts: string[]
  merged: boolean
  error?: string | null
}

export interface MergeResult {
  team_id: string
  target_branch: string
  dry_run: boolean
  entries: MergeEntry[]
}

export interface TeamFields {
  name: string
  working_dir: string
  project_id?: string | null
  agent?: TeamAgent
  permission_mode?: string
  node_id?: string | null
}

export interface WorkerFields {
  team_id: string
  working_dir: string
  name?: string | null
  agent?: TeamAgent
  role?: string | null
  tier?: string | null
}

export interface TeamUpdate {
  team_id: string
  name?: string | null
  leader_instructions?: string | null
  worker_instructions?: string | null
  permission_mode?: string | null
  summary?: string | null
}

const stamp = (t: string | undefined) => {
  const n = t ? Date.parse(t) : NaN
  return Number.isFinite(n) ? n : 0
}

/** A team has a leader the daemon runs when it is not headless and names one. */
export function hasManagedLeader(t: Team): boolean {
  return !t.headless && !!t.leader_session_id && t.leader_session_id !== NIL_UUID
}

export function agentOfLeader(t: Team): TeamAgent {
  return t.leader_agent ?? { kind: 'claude' }
}
export function agentOfWorker(t: Team, id: string): TeamAgent {
  return t.worker_agents?.[id] ?? { kind: 'claude' }
}

/** Done counts only verified successes. */
export function isVerifiedSuccess(r: WorkerResult | undefined): boolean {
  return !!r && r.success === true && r.reported_via !== 'stop_hook_fallback'
}

export type ResultState = 'pending' | 'success' | 'failure' | 'unverified'
export function resultState(r: WorkerResult | undefined): ResultState {
  if (!r) return 'pending'
  if (r.reported_via === 'stop_hook_fallback' || r.success === null || r.success === undefined) return r.success === false ? 'failure' : 'unverified'
  return r.success ? 'success' : 'failure'
}

export function mergeMessages(old: TeamChatMessage[], fresh: TeamChatMessage[]): TeamChatMessage[] {
  const byId = new Map<string, TeamChatMessage>()
  for (const m of old) byId.set(m.id, m)
  for (const m of fresh) byId.set(m.id, m)
  return [...byId.values()].sort((a, b) => stamp(a.sent_at) - stamp(b.sent_at) || a.id.localeCompare(b.id))
}

export const useTeamsStore = defineStore('teams', () => {
  const teams = ref<Team[]>([])
  const teamMessages = ref<Record<string, TeamChatMessage[]>>({})
  const lastError = ref<string | null>(null)
  const modelsByProvider = ref<Record<string, ModelInfo[]>>({})
  const modelsLoading = ref(false)
  const mergeByTeam = ref<Record<string, MergeResult>>({})

  const visibleTeams = computed(() => {
    const visible = useClusterStore().visibleProjectIdsWhenKnown
    if (!visible) return teams.value
    return teams.value.filter((t) => !t.project_id || visible.has(t.project_id))
  })

  async function run(cmd: string, args: Record<string, unknown>) {
    try {
      return await invoke(cmd, args)
    } catch (e) {
      lastError.value = errorText(e)
      throw e
    }
  }
  // Absent fields stay out of the request.
  const defined = (o: Record<string, unknown>) => Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined && v !== null))

  // A create or spawn is done when its event comes; a refusal fails it.
  async function sendAndWait(key: string, match: (p: any) => boolean, cmd: string, args: Record<string, unknown>) {
    try {
      await sendAndAwait(key, match, () => invoke(cmd, args))
    } catch (e) {
      lastError.value = errorText(e)
      throw e
    }
  }

  let listing: Promise<void> | null = null
  function refreshTeams(): Promise<void> {
    if (!listing) {
      listing = invoke('list_teams')
        .then(() => undefined)
        .catch((e) => {
          lastError.value = errorText(e)
        })
        .finally(() => (listing = null))
    }
    return listing
  }

  const createTeam = (f: TeamFields) => sendAndWait('team-created', (p) => p?.team?.name === f.name, 'create_team', defined({
    name: f.name, workingDir: f.working_dir, projectId: f.project_id, agent: f.agent, permissionMode: f.permission_mode, nodeId: f.node_id,
  }))
  const spawnWorker = (f: WorkerFields) => sendAndWait('worker-spawned', (p) => p?.team?.id === f.team_id, 'spawn_worker', defined({
    teamId: f.team_id, workingDir: f.working_dir, name: f.name, agent: f.agent, role: f.role, tier: f.tier,
  }))
  const updateTeam = (f: TeamUpdate) => run('update_team', defined({
    teamId: f.team_id, name: f.name, leaderInstructions: f.leader_instructions, workerInstructions: f.worker_instructions,
    permissionMode: f.permission_mode, summary: f.summary,
  }))
  const deleteTeam = (teamId: string) => run('delete_team', { teamId })
  const getTeamMessages = (teamId: string) => run('get_team_messages', { teamId })
  const relayTeamMessage = (f: { team_id: string; from_session_id: string; to_session_id: string | null; payload: string }) =>
    run('relay_team_message', { teamId: f.team_id, fromSessionId: f.from_session_id, toSessionId: f.to_session_id, payload: f.payload })
  const promptMember = (f: { team_id: string; session_id: string; payload: string }) =>
    relayTeamMessage({ team_id: f.team_id, from_session_id: NIL_UUID, to_session_id: f.session_id, payload: f.payload })
  const teamMerge = (teamId: string, dryRun: boolean) => run('team_merge', { teamId, dryRun })

  async function refreshModels(provider: string, refresh = false) {
    modelsLoading.value = true
    try {
      await invoke('list_agent_models', { provider, refresh })
    } catch (e) {
      modelsLoading.value = false
      lastError.value = errorText(e)
      throw e
    }
  }
  const modelsFor = (provider: string) => modelsByProvider.value[provider] ?? []

  function merge(team: Team) {
    const i = teams.value.findIndex((t) => t.id === team.id)
    if (i < 0) teams.value.push(team)
    else if (stamp(team.updated_at) >= stamp(teams.value[i].updated_at)) teams.value.splice(i, 1, team)
  }
  function handOver(session: SessionInfo | null | undefined) {
    if (session) useSessionsStore().handleSessionCreated({ session })
  }

  function onTeamList(p: { teams: Team[] }) {
    for (const t of p.teams ?? []) merge(t)
  }
  function onTeamCreated(p: { team: Team; leader_session?: SessionInfo | null }) {
    merge(p.team)
    handOver(p.leader_session)
    answered('team-created', p)
  }
  function onWorkerSpawned(p: { team: Team; worker_session: SessionInfo }) {
    merge(p.team)
    handOver(p.worker_session)
    answered('worker-spawned', p)
  }
  const onTeamUpdated = (p: { team: Team }) => merge(p.team)
  function onTeamDeleted(p: { team_id: string }) {
    teams.value = teams.value.filter((t) => t.id !== p.team_id)
    const next = { ...teamMessages.value }
    delete next[p.team_id]
    teamMessages.value = next
  }
  function onWorkerResultReceived(p: { team_id: string; worker_session_id: string; success: boolean | null; result?: string | null; reported_via?: string }) {
    const i = teams.value.findIndex((t) => t.id === p.team_id)
    if (i < 0) return
    const t = teams.value[i]
    const result: WorkerResult = { success: p.success ?? null, result: p.result, reported_at: new Date().toISOString(), reported_via: p.reported_via ?? 'explicit' }
    teams.value.splice(i, 1, { ...t, worker_results: { ...(t.worker_results ?? {}), [p.worker_session_id]: result } })
  }
  function addMessages(teamId: string, list: TeamChatMessage[]) {
    teamMessages.value = { ...teamMessages.value, [teamId]: mergeMessages(teamMessages.value[teamId] ?? [], list) }
  }
  const onTeamMessage = (p: { team_id: string; message: TeamChatMessage }) => addMessages(p.team_id, [p.message])
  const onTeamMessageHistory = (p: { team_id: string; messages: TeamChatMessage[] }) => addMessages(p.team_id, p.messages ?? [])
  function onAgentModelList(p: { provider?: string | null; models: ModelInfo[] }) {
    const next: Record<string, ModelInfo[]> = p.provider ? { ...modelsByProvider.value, [p.provider]: [] } : {}
    for (const m of p.models ?? []) (next[m.provider] ??= []).push(m)
    modelsByProvider.value = next
    modelsLoading.value = false
  }
  function onTeamMergeResult(p: MergeResult) {
    mergeByTeam.value = { ...mergeByTeam.value, [p.team_id]: p }
  }

  return {
    teams, teamMessages, lastError, modelsByProvider, modelsLoading, mergeByTeam, visibleTeams, refreshTeams, createTeam,
    spawnWorker, updateTeam, deleteTeam, getTeamMessages, relayTeamMessage, promptMember, teamMerge, refreshModels, modelsFor,
    onTeamList, onTeamCreated, onWorkerSpawned, onTeamUpdated, onTeamDeleted, onWorkerResultReceived, onTeamMessage,
    onTeamMessageHistory, onAgentModelList, onTeamMergeResult,
  }
})
