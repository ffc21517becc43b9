// Which main-menu items a user sees and in which order.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'

export const NAV_PREFS_KEY = 'vesk-navigation-preferences-v1'
export const NAV_ITEMS = [
  { id: 'workspace', label: 'Terminals', path: '/workspace' },
  { id: 'chats', label: 'Chats', path: '/chats' },
  { id: 'projects', label: 'Projects', path: '/projects' },
  { id: 'files', label: 'Files', path: '/files' },
  { id: 'ssh', label: 'SSH', path: '/ssh' },
  { id: 'notes', label: 'Notes', path: '/notes' },
  { id: 'agent-docs', label: 'Agent Docs', path: '/agent-docs' },
  { id: 'tasks', label: 'Tasks', path: '/tasks' },
  { id: 'teams', label: 'Teams', path: '/teams' },
] as const
const DEFAULT_ORDER: string[] = NAV_ITEMS.map((i) => i.id)

export type NavProfile = 'full' | 'simple' | 'custom'
export type NavDensity = 'comfortable' | 'compact'

export interface NavPrefs {
  version: 1
  profile: NavProfile
  order: string[]
  hidden: string[]
  density: NavDensity
}

export function readNavPrefs(raw: string | null): NavPrefs {
  let v: any = null
  try {
    v = raw ? JSON.parse(raw) : null
  } catch {
    v = null
  }
  if (!v || typeof v !== 'object') v = {}
  const known = (x: unknown): x is string => typeof x === 'string' && DEFAULT_ORDER.includes(x)
  const order: string[] = []
  for (const id of Array.isArray(v.order) ? v.order : []) if (known(id) && !order.includes(id)) order.push(id)
  for (const id of DEFAULT_ORDER) if (!order.includes(id)) order.push(id)
  const hidden: string[] = []
  for (const id of Array.isArray(v.hidden) ? v.hidden : []) if (known(id) && !hidden.includes(id)) hidden.push(id)
  return {
    version: 1,
    profile: v.profile === 'simple' || v.profile === 'custom' ? v.profile : 'full',
    order,
    hidden,
    density: v.density === 'compact' ? 'compact' : 'comfortable',
  }
}

export const useNavigationStore = defineStore('navigation', () => {
  let stored: string | null = null
  try {
    stored = localStorage.getItem(NAV_PREFS_KEY)
  } catch {
    stored = null
  }
  const initial = readNavPrefs(stored)
  const profile = ref<NavProfile>(initial.profile)
  const order = ref<string[]>(initial.order)
  const hidden = ref<string[]>(initial.hidden)
  const density = ref<NavDensity>(initial.density)

  const visibleItemIds = computed(() => {
    if (profile.value === 'simple') return order.value.filter((id) => id === 'chats' || id === 'notes')
    if (profile.value === 'full') return [...order.value]
    return order.value.filter((id) => !hidden.value.includes(id))
  })

  watch([profile, order, hidden, density], () => {
    try {
      localStorage.setItem(NAV_PREFS_KEY, JSON.stringify({ version: 1, profile: profile.value, order: order.value, hidden: hidden.value, density: density.value }))
    } catch {
      /* ignored */
    }
  }, { deep: true, flush: 'sync' })

  function applyProfile(p: NavProfile) {
    profile.value = p
  }
  function setDensity(d: NavDensity) {
    density.value = d
  }
  function setVisible(id: string, visible: boolean) {
    const without = hidden.value.filter((x) => x !== id)
    hidden.value = visible ? without : [...without, id]
    profile.value = 'custom'
  }
  function moveItem(id: string, step: 1 | -1) {
    const i = order.value.indexOf(id)
    const j = i + step
    if (i < 0 || j < 0 || j >= order.value.length) return
    const next = [...order.value]
    ;[next[i], next[j]] = [next[j], next[i]]
    order.value = next
    profile.value = 'custom'
  }
  function reset() {
    profile.value = 'full'
    order.value = [...DEFAULT_ORDER]
    hidden.value = []
    density.value = 'comfortable'
  }

  return { profile, order, hidden, density, visibleItemIds, applyProfile, setDensity, setVisible, moveItem, reset }
})
