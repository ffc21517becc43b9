// Which node serves the notes vault the page shows, whether it can be
// reached, and how long ago it last synced.
import type { ClusterInfo } from '../../stores/types'

export interface VaultTarget {
  connectedName: string
  targetName: string
  online: boolean
  remote: boolean
}

export function vaultTarget(cluster: ClusterInfo | null | undefined, preferred: string, connected: boolean): VaultTarget {
  const localId = cluster?.node_id ?? ''
  const connectedName = cluster?.display_name || localId.slice(0, 8) || 'this node'
  const remote = !!preferred && preferred !== localId
  if (!preferred || preferred === localId) return { connectedName, targetName: connectedName, online: connected, remote }
  const peer = cluster?.peers?.find((p) => p.id === preferred)
  const targetName = peer?.display_name || preferred.slice(0, 8)
  return { connectedName, targetName, online: connected && !!cluster && !!peer && peer.connected !== false, remote }
}

/** "Synced just now", "Synced 12s ago", … or "Not synced yet". */
export function syncLabel(lastSyncUnix: number | null | undefined, nowMs: number): string {
  if (!lastSyncUnix) return 'Not synced yet'
  const s = Math.max(0, Math.floor(nowMs / 1000 - lastSyncUnix))
  if (s < 5) return 'Synced just now'
  if (s < 60) return `Synced ${s}s ago`
  if (s < 3600) return `Synced ${Math.floor(s / 60)}m ago`
  if (s < 86400) return `Synced ${Math.floor(s / 3600)}h ago`
  return `Synced ${Math.floor(s / 86400)}d ago`
}
