// The open terminals of the workspace: which sessions are open as tabs, which
// one is active, the active project root and the terminal titles.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'

const OPEN_KEY = 'vesk.workspace.openSessions'

function loadOpen(): string[] {
  try {
    const v = JSON.parse(localStorage.getItem(OPEN_KEY) ?? '[]')
    return Array.isArray(v) ? v.filter((x) => typeof x === 'string') : []
  } catch {
    return []
  }
}

export const useWorkspaceStore = defineStore('workspace', () => {
  const openSessionIds = ref<string[]>(loadOpen())
  const activeSessionId = ref<string | null>(openSessionIds.value[0] ?? null)
  const activeProjectRoot = ref<string | null>(null)
  const terminalTitles = ref<Record<string, string>>({})
  const labels = ref<Record<string, string>>({})

  const paneSessionIds = computed(() => (activeSessionId.value ? [activeSessionId.value] : []))

  watch(openSessionIds, (ids) => {
    try {
      localStorage.setItem(OPEN_KEY, JSON.stringify(ids))
    } catch {
      /* ignored */
    }
  }, { deep: true })

  function openSession(id: string) {
    if (!openSessionIds.value.includes(id)) openSessionIds.value.push(id)
    activeSessionId.value = id
  }
  function closeTab(id: string) {
    const i = openSessionIds.value.indexOf(id)
    if (i < 0) return
    openSessionIds.value.splice(i, 1)
    if (activeSessionId.value === id)
      activeSessionId.value = openSessionIds.value[Math.min(i, openSessionIds.value.length - 1)] ?? null
  }
  /** Drops tabs of sessions the daemon no longer lists. */
  function pruneTo(listed: Set<string>) {
    for (const id of [...openSessionIds.value]) if (!listed.has(id)) closeTab(id)
  }
  function setActiveProjectRoot(root: string | null) {
    activeProjectRoot.value = root
  }
  function setTerminalTitle(id: string, title: string | null) {
    const next = { ...terminalTitles.value }
    if (title) next[id] = title
    else delete next[id]
    terminalTitles.value = next
  }
  function sessionLabel(id: string): string {
    return labels.value[id] || terminalTitles.value[id] || id.slice(0, 8)
  }

  return { openSessionIds, activeSessionId, activeProjectRoot, terminalTitles, labels, paneSessionIds,
    openSession, closeTab, pruneTo, setActiveProjectRoot, setTerminalTitle, sessionLabel }
})
