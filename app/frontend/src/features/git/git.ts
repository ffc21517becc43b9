// The git state of projects through the app core: status and diffs by
// project, the diff the panel shows, and the actions (stage, unstage,
// commit, pull, push), each settled by the daemon's action answer of its
// kind, with the last error and result of each.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '../../bridge'
import { errorText } from '../../lib/text'
import { withEntry } from '../../lib/tables'
import { GIT_EVENTS } from './events'

export interface GitChange { path: string; status: string; old_path?: string | null; [key: string]: unknown }
export interface GitStatus {
  project_id: string
  is_repo: boolean
  branch: string | null
  upstream: string | null
  ahead: number
  behind: number
  staged: GitChange[]
  unstaged: GitChange[]
  untracked: string[]
}
export interface Diff { loading: boolean; patch: string | null; error: string | null }
export type GitAction = 'stage' | 'unstage' | 'commit' | 'pull' | 'push'
export interface DiffSelection { project_id: string; path: string; staged: boolean }

const diffKey = (path: string, staged: boolean) => `${staged ? 's' : 'w'}:${path}`
const actionKey = (projectId: string, action: GitAction) => `${projectId}::${action}`

/** How a diff line is shown. */
export function diffLineKind(line: string): 'meta' | 'hunk' | 'add' | 'del' | 'plain' {
  if (/^(diff --git|index |\+\+\+ |--- |new file|deleted file|rename |similarity )/.test(line)) return 'meta'
  if (line.startsWith('@@')) return 'hunk'
  if (line.startsWith('+')) return 'add'
  if (line.startsWith('-')) return 'del'
  return 'plain'
}

// A conflicted file's two letters, as git's porcelain gives them: which side
// ("us", "them") added, changed or deleted it.
const conflictMeanings: Record<string, string> = {
  UU: 'both modified', AA: 'both added', DD: 'both deleted',
  AU: 'added by us', UA: 'added by them', DU: 'deleted by us', UD: 'deleted by them',
}

/** What a conflict status means; undefined for any other status. */
export function conflictMeaning(status: string): string | undefined {
  return conflictMeanings[status.trim()]
}

export const useGitStore = defineStore('git', () => {
  const statuses = ref<Record<string, GitStatus>>({})
  const loading = ref<Record<string, boolean>>({})
  const errors = ref<Record<string, string | null>>({})
  const diffs = ref<Record<string, Record<string, Diff>>>({})
  // The actions in flight, by action key: one of each kind per project.
  const inFlight = ref<Record<string, boolean>>({})
  const actionError = ref<Record<string, string>>({})
  const actionResult = ref<Record<string, string>>({})
  const selectedDiff = ref<DiffSelection | null>(null)
  const waiters = new Map<string, { resolve: (m: string) => void; reject: (e: Error) => void }>()

  async function refresh(projectId: string) {
    loading.value = { ...loading.value, [projectId]: true }
    try {
      await invoke('git_status', { projectId })
    } catch (e) {
      loading.value = { ...loading.value, [projectId]: false }
      errors.value = { ...errors.value, [projectId]: errorText(e) }
    }
  }

  function setDiff(projectId: string, key: string, d: Diff) {
    diffs.value = { ...diffs.value, [projectId]: { ...(diffs.value[projectId] ?? {}), [key]: d } }
  }
  function diffOf(projectId: string, path: string, staged: boolean): Diff | undefined {
    return diffs.value[projectId]?.[diffKey(path, staged)]
  }
  async function loadDiff(projectId: string, path: string, staged: boolean) {
    setDiff(projectId, diffKey(path, staged), { loading: true, patch: null, error: null })
    try {
      await invoke('git_diff', { projectId, path, staged })
    } catch (e) {
      setDiff(projectId, diffKey(path, staged), { loading: false, patch: null, error: errorText(e) })
    }
  }

  /** Shows a diff in the panel, asking for it when it is neither known nor on its way. */
  function selectDiff(projectId: string, path: string, staged: boolean) {
    selectedDiff.value = { project_id: projectId, path, staged }
    if (!diffOf(projectId, path, staged)) void loadDiff(projectId, path, staged)
  }
  const clearDiffSelection = () => (selectedDiff.value = null)

  const isActionLoading = (projectId: string, action: GitAction) => !!inFlight.value[actionKey(projectId, action)]
  const getActionError = (projectId: string, action: GitAction) => actionError.value[actionKey(projectId, action)] ?? null
  const getActionResult = (projectId: string, action: GitAction) => actionResult.value[actionKey(projectId, action)] ?? null
  function setInFlight(key: string, on: boolean) {
    const next = { ...inFlight.value }
    if (on) next[key] = true
    else delete next[key]
    inFlight.value = next
  }

  /**
   * Runs one action; the daemon's text on success. It waits as long as the
   * daemon takes (a push may take minutes): only the answer, or a lost
   * connection, ends it.
   */
  async function run(projectId: string, action: GitAction, args: Record<string, unknown> = {}): Promise<string> {
    const key = actionKey(projectId, action)
    if (waiters.has(key)) throw new Error(`${action} already in progress`)
    setInFlight(key, true)
    actionError.value = withEntry(actionError.value, key, undefined)
    actionResult.value = withEntry(actionResult.value, key, undefined)
    const answer = new Promise<string>((resolve, reject) => waiters.set(key, { resolve, reject }))
    try {
      await invoke(`git_${action}`, { projectId, ...args })
    } catch (e) {
      settle(key, undefined, errorText(e))
    }
    return answer
  }
  /** Ends the action waiting under `key`; false when none was. */
  function settle(key: string, message?: string, error?: string): boolean {
    const w = waiters.get(key)
    if (!w) return false
    waiters.delete(key)
    setInFlight(key, false)
    if (error !== undefined) {
      actionError.value = withEntry(actionError.value, key, error)
      w.reject(new Error(error))
    } else {
      actionResult.value = withEntry(actionResult.value, key, message ?? '')
      w.resolve(message ?? '')
    }
    return true
  }
  const stage = (projectId: string, paths: string[]) => run(projectId, 'stage', { paths })
  const unstage = (projectId: string, paths: string[]) => run(projectId, 'unstage', { paths })
  const commit = (projectId: string, message: string) => run(projectId, 'commit', { message: message.trim() })
  const pull = (projectId: string) => run(projectId, 'pull')
  const push = (projectId: string) => run(projectId, 'push')

  function onStatus(p: GitStatus) {
    statuses.value = { ...statuses.value, [p.project_id]: p }
    loading.value = { ...loading.value, [p.project_id]: false }
    errors.value = { ...errors.value, [p.project_id]: null }
    // The project's diffs may be stale now: a diff shown again is asked for again.
    if (diffs.value[p.project_id]) {
      const { [p.project_id]: _stale, ...rest } = diffs.value
      diffs.value = rest
    }
  }
  function onDiff(p: { project_id: string; path: string; staged: boolean; patch: string }) {
    setDiff(p.project_id, diffKey(p.path, p.staged), { loading: false, patch: p.patch, error: null })
  }
  // The daemon reports a failed diff through the project's error too: the
  // diff on show, when it was still coming, takes the message; no other does.
  function onError(p: { project_id: string; message: string }) {
    loading.value = { ...loading.value, [p.project_id]: false }
    errors.value = { ...errors.value, [p.project_id]: p.message }
    const shown = selectedDiff.value
    if (shown?.project_id !== p.project_id) return
    if (diffOf(shown.project_id, shown.path, shown.staged)?.loading) setDiff(p.project_id, diffKey(shown.path, shown.staged), { loading: false, patch: null, error: p.message })
  }
  // The daemon ran the action, or tried to: the working tree may have changed.
  function onActionResult(p: { project_id: string; action: GitAction; message: string }) {
    if (settle(actionKey(p.project_id, p.action), p.message)) void refresh(p.project_id)
  }
  function onActionError(p: { project_id: string; action: GitAction; message: string }) {
    settle(actionKey(p.project_id, p.action), undefined, p.message)
  }

  /** Forgets everything of a project; its actions in flight fail with "git action cancelled". */
  function resetProject(projectId: string) {
    const mine = (key: string) => key.startsWith(`${projectId}::`)
    for (const key of [...waiters.keys()].filter(mine)) settle(key, undefined, 'git action cancelled')
    statuses.value = withEntry(statuses.value, projectId, undefined)
    loading.value = withEntry(loading.value, projectId, undefined)
    errors.value = withEntry(errors.value, projectId, undefined)
    diffs.value = withEntry(diffs.value, projectId, undefined)
    const others = <T>(table: Record<string, T>) => Object.fromEntries(Object.entries(table).filter(([key]) => !mine(key)))
    inFlight.value = others(inFlight.value)
    actionError.value = others(actionError.value)
    actionResult.value = others(actionResult.value)
    if (selectedDiff.value?.project_id === projectId) clearDiffSelection()
  }
  // A lost connection answers nothing that was asked: every wait ends, and
  // what was already known stays on show.
  function handleDisconnected() {
    for (const key of [...waiters.keys()]) settle(key, undefined, 'disconnected during git action')
    inFlight.value = {}
    loading.value = {}
    const stopped: Record<string, Record<string, Diff>> = {}
    for (const [projectId, byKey] of Object.entries(diffs.value))
      stopped[projectId] = Object.fromEntries(Object.entries(byKey).filter(([, d]) => !d.loading))
    diffs.value = stopped
  }

  const handlers = { onStatus, onDiff, onError, onActionResult, onActionError }
  const routes: [string, (p: any) => void][] = Object.entries(GIT_EVENTS).map(([e, m]) => [e, handlers[m]])

  return { statuses, loading, errors, diffs, inFlight, actionError, actionResult, selectedDiff, isActionLoading, getActionError,
    getActionResult, refresh, diffOf, loadDiff, selectDiff, clearDiffSelection, stage, unstage, commit, pull, push, resetProject,
    onStatus, onDiff, onError, onActionResult, onActionError, handleDisconnected, routes }
})
