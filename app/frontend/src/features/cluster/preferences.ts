// One copy of the user's interface preferences (the `vesk-` local-storage
// keys) kept on the connected daemon: push the local copy there, pull the
// stored one back (which reloads the page so every view reads it again).
import { ref } from 'vue'
import { invoke, listen } from '../../bridge'
import { VeskEvent } from '../../bridge/events.generated'
import { UI_FONT_KEY } from '../../app/uiFont'

export const PREFERENCE_PREFIX = 'vesk-'
// Facts about this device rather than the user's choices: another machine
// may not have what they name, so they are neither sent nor replaced.
export const DEVICE_LOCAL_KEYS: ReadonlySet<string> = new Set([UI_FONT_KEY])

/** Whether a local-storage key is a preference shared with the user's other devices. */
export function isSharedPreference(key: string): boolean {
  return key.startsWith(PREFERENCE_PREFIX) && !DEVICE_LOCAL_KEYS.has(key)
}
export const PULL_WAIT_MS = 5_000
const PULL_POLL_MS = 50

export interface ClusterPreferences {
  values: Record<string, unknown>
  updated_at: number
}

function prefixedKeys(): string[] {
  const out: string[] = []
  for (let i = 0; i < localStorage.length; i++) {
    const k = localStorage.key(i)
    if (k && isSharedPreference(k)) out.push(k)
  }
  return out
}

export function collectLocalPreferences(): Record<string, string> {
  const out: Record<string, string> = {}
  for (const k of prefixedKeys()) {
    const v = localStorage.getItem(k)
    if (v !== null) out[k] = v
  }
  return out
}

/** Replaces the local preference keys by `values`; a null entry keeps its local value. */
export function applyLocalPreferences(values: Record<string, unknown>) {
  for (const k of prefixedKeys()) if (!(k in values)) localStorage.removeItem(k)
  for (const [k, v] of Object.entries(values)) {
    if (v === null || v === undefined || !isSharedPreference(k)) continue
    localStorage.setItem(k, typeof v === 'string' ? v : String(v))
  }
}

const remotePreferences = ref<ClusterPreferences | null>(null)
const lastSyncedAt = ref(0)
const status = ref<'idle' | 'pushing' | 'pulling'>('idle')
const lastError = ref<string | null>(null)
let arrivals = 0
let subscribed = false
let subscribing: Promise<void> | null = null

function subscribe(): Promise<void> {
  if (subscribing) return subscribing
  subscribing = (async () => {
    if (subscribed) return
    subscribed = true
    try {
      listen(VeskEvent.ClusterPreferences, (e: { payload: any }) => {
        const p = e.payload?.preferences as ClusterPreferences | undefined
        remotePreferences.value = p ?? null
        lastSyncedAt.value = p?.updated_at ?? 0
        arrivals++
      })
    } catch (e) {
      lastError.value = `failed to subscribe to cluster preferences: ${e instanceof Error ? e.message : String(e)}`
      subscribing = null
    }
  })()
  return subscribing
}

const text = (e: unknown) => (e instanceof Error ? e.message : String(e))

async function refresh() {
  lastError.value = null
  try {
    await subscribe()
    await invoke('request_cluster_preferences')
  } catch (e) {
    lastError.value = text(e)
  }
}

async function pushToCluster() {
  if (status.value !== 'idle') return
  status.value = 'pushing'
  lastError.value = null
  try {
    await subscribe()
    await invoke('save_cluster_preferences', { preferences: { values: collectLocalPreferences(), updated_at: 0 } })
  } catch (e) {
    lastError.value = text(e)
  } finally {
    status.value = 'idle'
  }
}

async function arrivalAfter(seen: number): Promise<boolean> {
  const started = Date.now()
  for (;;) {
    if (arrivals > seen) return true
    if (Date.now() - started > PULL_WAIT_MS) return false
    await new Promise((r) => setTimeout(r, PULL_POLL_MS))
  }
}

/** Where a pull ends: the page starts again from the new values. */
export const pageReload = { run: () => window.location.reload() }

async function pullFromCluster() {
  if (status.value !== 'idle') return
  status.value = 'pulling'
  lastError.value = null
  try {
    await subscribe()
    const seen = arrivals
    await invoke('request_cluster_preferences')
    if (!(await arrivalAfter(seen)) || !remotePreferences.value) {
      lastError.value = 'no response from daemon within 5s'
      return
    }
    if (!remotePreferences.value.updated_at) {
      lastError.value = 'cluster has no preferences saved yet'
      return
    }
    applyLocalPreferences(remotePreferences.value.values ?? {})
    pageReload.run()
  } catch (e) {
    lastError.value = text(e)
  } finally {
    status.value = 'idle'
  }
}

export function useClusterPreferences() {
  void subscribe()
  return { remotePreferences, lastSyncedAt, status, lastError, refresh, pushToCluster, pullFromCluster }
}
