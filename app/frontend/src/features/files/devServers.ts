// The run panel's store (`devServers`): per project the runners the
// manifest scan found, the entries the app core keeps, and the project's
// background runs (sessions tagged "dev-server").
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '../../bridge'
import { errorText } from '../../lib/text'
import { watchConnectionLoss } from '../../lib/connectionLoss'
import { openExternal as openUrl } from '../../lib/shell'
import { useSessionsStore } from '../sessions/store'
import { useWorkspaceStore } from '../workspace/store'
import { useProjectFilesStore, type Listing } from './projectFiles'
import { scanManifests, type DetectedRunner, type ScanEntry } from './manifests'
import type { RunnerEntry } from './runRows'

export const LISTING_WAIT_MS = 15_000
export const LISTING_POLL_MS = 50
export const SAVE_DELAY_MS = 300
export const DEV_SERVER_TAG = 'dev-server'

/**
 * Lists a project folder through the files store and waits for its answer,
 * up to the listing limit; a connection lost meanwhile ends the wait at once.
 */
async function awaitListing(projectId: string, dir: string): Promise<ScanEntry[]> {
  const files = useProjectFilesStore()
  const where = dir || 'the project root'
  const loss = watchConnectionLoss()
  try {
    await files.list(projectId, dir)
    const started = Date.now()
    for (;;) {
      const l: Listing | undefined = files.listing(projectId, dir)
      if (l && !l.loading) {
        if (l.error) throw new Error(l.error)
        return (l.entries ?? []).map((e) => ({ name: e.name, kind: e.is_dir ? 'dir' : 'file' }))
      }
      if (loss.lost) throw new Error(`connection lost while listing ${where}`)
      if (Date.now() - started >= LISTING_WAIT_MS) throw new Error(`timed out listing ${where}`)
      await new Promise((r) => setTimeout(r, LISTING_POLL_MS))
    }
  } finally {
    loss.stop()
  }
}

export const useDevServersStore = defineStore('devServers', () => {
  const runners = ref<Record<string, DetectedRunner[]>>({})
  const saved = ref<Record<string, RunnerEntry[]>>({})
  const loading = ref<Record<string, boolean>>({})
  const errors = ref<Record<string, string | null>>({})
  const loads = new Map<string, Promise<void>>()
  const saveTimers = new Map<string, ReturnType<typeof setTimeout>>()

  const getRunners = (id: string) => runners.value[id] ?? []
  const getSaved = (id: string) => saved.value[id] ?? []
  const isLoading = (id: string) => !!loading.value[id]
  const getError = (id: string) => errors.value[id] ?? null

  const scans = new Map<string, Promise<void>>()
  const queuedScans = new Map<string, Promise<void>>()

  /**
   * Scans the project's manifests. A scan asked for while one runs follows
   * it (once, however often it is asked): the running one may have listed
   * the folder before the change the new one is asked for, and its answer
   * would then stand for the new one's, or land after it.
   */
  function reload(projectId: string): Promise<void> {
    const running = scans.get(projectId)
    if (!running) return startScan(projectId)
    let next = queuedScans.get(projectId)
    if (!next) {
      next = running.then(() => {
        queuedScans.delete(projectId)
        return startScan(projectId)
      })
      queuedScans.set(projectId, next)
    }
    return next
  }

  function startScan(projectId: string): Promise<void> {
    const scan = scanOnce(projectId).finally(() => {
      if (scans.get(projectId) === scan) scans.delete(projectId)
    })
    scans.set(projectId, scan)
    return scan
  }

  async function scanOnce(projectId: string) {
    loading.value = { ...loading.value, [projectId]: true }
    errors.value = { ...errors.value, [projectId]: null }
    const files = useProjectFilesStore()
    try {
      const found = await scanManifests({
        list: (dir) => awaitListing(projectId, dir),
        read: async (path) => (await files.readText(projectId, path, { fresh: true })).content,
      })
      runners.value = { ...runners.value, [projectId]: found }
    } catch (e) {
      errors.value = { ...errors.value, [projectId]: errorText(e) }
    } finally {
      loading.value = { ...loading.value, [projectId]: false }
    }
  }

  /** The stored entries once, and a scan when none ran yet. */
  function ensureLoaded(projectId: string): Promise<void> {
    let load = loads.get(projectId)
    if (!load) {
      load = (async () => {
        const list = await invoke<RunnerEntry[]>('load_project_runners', { projectId }).catch(() => [])
        saved.value = { ...saved.value, [projectId]: list ?? [] }
        await reload(projectId)
      })()
      loads.set(projectId, load)
    }
    return load
  }

  function store(projectId: string, next: RunnerEntry[]) {
    saved.value = { ...saved.value, [projectId]: next }
    clearTimeout(saveTimers.get(projectId))
    saveTimers.set(projectId, setTimeout(() => {
      saveTimers.delete(projectId)
      invoke('save_project_runners', { projectId, entries: saved.value[projectId] ?? [] }).catch(() => {})
    }, SAVE_DELAY_MS))
  }

  /** A detected runner pinned is stored; a stored, not custom one unpinned is dropped. */
  function togglePin(projectId: string, r: DetectedRunner) {
    const list = getSaved(projectId)
    const had = list.find((e) => e.id === r.id)
    if (had?.pinned && !had.custom) return store(projectId, list.filter((e) => e.id !== r.id))
    if (had) return store(projectId, list.map((e) => (e.id === r.id ? { ...e, pinned: !e.pinned } : e)))
    store(projectId, [...list, { id: r.id, label: r.label, command: r.command, cwd: r.cwd, custom: false, pinned: true }])
  }
  function toggleCustomPin(projectId: string, id: string) {
    store(projectId, getSaved(projectId).map((e) => (e.id === id ? { ...e, pinned: !e.pinned } : e)))
  }
  /** False when the command is saved already. */
  function addCustom(projectId: string, command: string): boolean {
    const list = getSaved(projectId)
    const id = `custom:${command}`
    if (list.some((e) => e.id === id)) return false
    store(projectId, [...list, { id, label: command, command, cwd: '', custom: true, pinned: true }])
    return true
  }
  const removeSaved = (projectId: string, id: string) => store(projectId, getSaved(projectId).filter((e) => e.id !== id))

  const devSessions = () => useSessionsStore().sessions.filter((s) => (s.tags ?? []).includes(DEV_SERVER_TAG))
  function sessionsForProject(projectId: string, root: string | null) {
    const base = root?.replace(/\/+$/, '') ?? null
    return devSessions().filter((s) => {
      if (s.project_id) return s.project_id === projectId
      const dir = (s.project_root || s.working_dir || '').replace(/\/+$/, '')
      return !!base && (dir === base || dir.startsWith(`${base}/`))
    })
  }
  const stop = (sessionId: string) => useSessionsStore().killSession(sessionId)
  const open = (sessionId: string) => useWorkspaceStore().switchTab(sessionId)
  const openExternal = (url: string) => openUrl(url)

  return { runners, saved, getRunners, getSaved, isLoading, getError, ensureLoaded, reload, togglePin, toggleCustomPin, addCustom,
    removeSaved, devSessions, sessionsForProject, stop, open, openExternal }
})
