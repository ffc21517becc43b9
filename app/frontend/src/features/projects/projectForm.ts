// The pure rules of the Projects page and its dialog: node choices, the
// sort cycle, the search, and what the Run As and Node columns show.
import type { ClusterInfo, PeerInfo, Project } from '../../stores/types'
import { hostOf } from '../cluster/nodes'

export const LOCAL_CHOICE = '__local__'
export const ALL_NODES = '__all__'

export interface Choice {
  value: string
  label: string
}

/** The dialog's node choices: the connected node first, then each peer. */
export function nodeChoices(cluster: ClusterInfo | null, connectedAddress: string | null): Choice[] {
  const list: Choice[] = [{ value: LOCAL_CHOICE, label: cluster?.display_name || connectedAddress || 'This node' }]
  for (const p of cluster?.peers ?? []) list.push({ value: p.id, label: peerChoiceLabel(p) })
  return list
}

function peerChoiceLabel(p: PeerInfo): string {
  let label = p.display_name || (p.address ? `${p.id.slice(0, 8)} (${hostOf(p.address)})` : p.id.slice(0, 8))
  if (p.connected === false) label += ' (Offline)'
  return label
}

/** The node id a choice stands for; the connected node's is null without a cluster status. */
export function resolveNode(choice: string, cluster: ClusterInfo | null): string | null {
  if (!choice) return null
  if (choice === LOCAL_CHOICE) return cluster?.node_id ?? null
  return choice
}

export type SortKey = 'active' | 'name' | 'created'
export interface SortState {
  key: SortKey
  descending: boolean
}
export const SORT_LABELS: Record<SortKey, string> = { active: 'Last Active', name: 'Name', created: 'Created' }
const SORT_ORDER: SortKey[] = ['active', 'name', 'created']

/** The next key in the cycle; coming back to "active" flips the direction. */
export function nextSort(s: SortState): SortState {
  const key = SORT_ORDER[(SORT_ORDER.indexOf(s.key) + 1) % SORT_ORDER.length]
  return { key, descending: key === 'active' ? !s.descending : s.descending }
}

const stamp = (t: unknown) => {
  const ms = typeof t === 'string' ? Date.parse(t) : NaN
  return Number.isFinite(ms) ? ms : 0
}

export function sortProjects(list: Project[], s: SortState): Project[] {
  const cmp = (a: Project, b: Project) =>
    s.key === 'name' ? a.name.localeCompare(b.name)
      : s.key === 'created' ? stamp(a.created_at) - stamp(b.created_at)
        : stamp(a.last_active) - stamp(b.last_active)
  return [...list].sort((a, b) => (s.descending ? -cmp(a, b) : cmp(a, b)))
}

/** Projects whose name, folder or description hold the query; the node filter by the project's node or the connected one. */
export function filterProjects(list: Project[], query: string, node: string, localNodeId: string | null): Project[] {
  const q = query.trim().toLowerCase()
  return list.filter((p) =>
    (node === ALL_NODES || (p.node_id ?? localNodeId) === node) &&
    (!q || [p.name, p.working_dir, p.description ?? ''].some((t) => String(t).toLowerCase().includes(q))))
}

/** The user of the project's node, else the one for any node, else the first one named. */
export function runAsText(p: Project): string {
  const users = (p.run_as_users ?? {}) as Record<string, string>
  return (p.node_id && users[p.node_id]) || users['*'] || Object.values(users).find((u) => !!u) || '-'
}

export function nodeColumnText(p: Project, cluster: ClusterInfo | null): string {
  if (!p.node_id) return '-'
  if (!cluster) return p.node_id
  if (p.node_id === cluster.node_id) return cluster.display_name || p.node_id
  const peer = cluster.peers?.find((x) => x.id === p.node_id)
  return peer?.display_name || peer?.address || p.node_id
}
