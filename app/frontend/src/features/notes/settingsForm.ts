// The notes vault settings dialog's pure rules: its node choices and the
// values it sends.
import type { ClusterInfo } from '../../stores/types'

/** The connected node in the node choice; sent as no node. */
export const LOCAL_NODE = '__local__'
export const MIN_INTERVAL_SECS = 60

export const nodeArg = (choice: string): string | null => (choice === LOCAL_NODE ? null : choice)

/** The whole seconds typed, at least 60 (60 for nothing or no number). */
export function intervalArg(typed: unknown): number {
  const n = Math.trunc(Number(typed))
  return Number.isFinite(n) && n > 0 ? Math.max(MIN_INTERVAL_SECS, n) : MIN_INTERVAL_SECS
}

export function settingsNodeOptions(cluster: ClusterInfo | null | undefined): { value: string; label: string }[] {
  const out = [{ value: LOCAL_NODE, label: `${cluster?.display_name || 'This node'} (connected)` }]
  for (const p of cluster?.peers ?? []) {
    if (!p.id || p.id === cluster?.node_id) continue
    out.push({ value: p.id, label: `${p.display_name || p.id}${p.connected === false ? ' (offline)' : ''}` })
  }
  return out
}
