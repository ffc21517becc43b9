// How often and how recently this app used each project (the app core keeps
// the counts); ranks projects in the pickers.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '../../bridge'

export interface ProjectUsageEntry {
  count: number
  last_used_at_ms: number
}

export const useProjectUsageStore = defineStore('projectUsage', () => {
  const usage = ref<Record<string, ProjectUsageEntry>>({})
  const loaded = ref(false)
  let loading: Promise<void> | null = null

  function ensureLoaded(): Promise<void> {
    if (loaded.value) return Promise.resolve()
    loading ??= invoke<Record<string, ProjectUsageEntry> | null>('load_project_usage')
      .then((map) => void (usage.value = { ...(map ?? {}) }))
      .catch(() => {})
      .finally(() => {
        loaded.value = true
        loading = null
      })
    return loading
  }
  async function recordUsage(projectId: string) {
    if (!projectId) return
    try {
      const entry = await invoke<ProjectUsageEntry>('record_project_usage', { projectId })
      if (entry) usage.value = { ...usage.value, [projectId]: entry }
    } catch {
      /* silent */
    }
  }
  async function forgetUsage(projectId: string) {
    if (!projectId) return
    try {
      await invoke('forget_project_usage', { projectId })
      const next = { ...usage.value }
      delete next[projectId]
      usage.value = next
    } catch {
      /* silent */
    }
  }
  const countFor = (id: string) => usage.value[id]?.count ?? 0
  const lastUsedAtFor = (id: string) => usage.value[id]?.last_used_at_ms ?? 0

  return { usage, loaded, ensureLoaded, recordUsage, forgetUsage, countFor, lastUsedAtFor }
})
