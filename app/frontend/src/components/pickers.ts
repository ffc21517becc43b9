// Pure parts of the pickers: project ranking and search, the user list, and
// the breadcrumbs of a folder path.
import type { Project } from '../stores/types'
import type { OsUser } from '../features/projects/store'

/** Unicode decomposition without combining marks, lower case. */
export const fold = (s: string) => s.normalize('NFD').replace(/\p{M}/gu, '').toLowerCase()

export interface ProjectFilter {
  /** Nodes whose projects are listed (the connected node and connected peers). */
  onlineNodes: Set<string>
  localNodeId: string | null
  /** The node filter: '' for any node. */
  node: string
  search: string
  displayName: (p: Project) => string
  count: (id: string) => number
  lastUsed: (id: string) => number
}

/** The picker's projects: listed, filtered and ranked by use. */
export function rankProjects(projects: Project[], f: ProjectFilter): Project[] {
  const q = fold(f.search.trim())
  const nodeOf = (p: Project) => (p.node_id && p.node_id !== f.localNodeId ? p.node_id : f.localNodeId ?? '')
  return projects
    .filter((p) => !p.node_id || p.node_id === f.localNodeId || f.onlineNodes.has(p.node_id))
    .filter((p) => !f.node || nodeOf(p) === f.node)
    .filter((p) => !q || [p.name, p.working_dir, p.description ?? '', f.displayName(p)].some((t) => fold(t ?? '').includes(q)))
    .sort((a, b) => f.count(b.id) - f.count(a.id) || f.lastUsed(b.id) - f.lastUsed(a.id) || a.name.localeCompare(b.name))
}

/**
 * The project to choose after one was saved from the picker: the first that
 * was not listed when the dialog opened (only when the list grew), else the
 * last listed one.
 */
export function projectAfterSave(list: Project[], before: Set<string>): Project | undefined {
  const fresh = list.length > before.size ? list.find((p) => !before.has(p.id)) : undefined
  return fresh ?? list[list.length - 1]
}

export const DAEMON_USER_SENTINEL = '__vesk_daemon_process_user__'

export const pickableUsers = (users: OsUser[]) => users.filter((u) => !u.is_system).sort((a, b) => a.username.localeCompare(b.username))

export const userLabel = (u: OsUser) => `${u.username} - ${u.home_dir || 'no home dir'}`

export interface Crumb {
  label: string
  path: string
}

/** Breadcrumbs of a folder; Windows paths (drive or UNC) use "\\". */
export function breadcrumbs(path: string): Crumb[] {
  if (!path) return []
  const windows = /^[A-Za-z]:[\\/]/.test(path) || path.startsWith('\\\\')
  const sep = windows ? '\\' : '/'
  const segments = path.split(/[\\/]+/).filter(Boolean)
  const crumbs: Crumb[] = []
  if (windows) {
    const first = segments.shift()
    if (!first) return []
    crumbs.push({ label: first, path: first + '\\' })
  } else crumbs.push({ label: '/', path: '/' })
  for (const s of segments) {
    const prev = crumbs[crumbs.length - 1].path
    crumbs.push({ label: s, path: prev.endsWith(sep) ? prev + s : prev + sep + s })
  }
  return crumbs
}

/** One place picked in the folder picker's context mode. */
export interface PickedItem {
  nodeId: string
  nodeLabel: string
  path: string
  kind: 'dir' | 'file'
}

export const pickKey = (nodeId: string, path: string) => `${nodeId}::${path}`

/** Adds the item, or removes it when it was picked already; keeps the picking order. */
export function togglePicked(picked: Map<string, PickedItem>, item: PickedItem): Map<string, PickedItem> {
  const next = new Map(picked)
  const key = pickKey(item.nodeId, item.path)
  if (next.has(key)) next.delete(key)
  else next.set(key, item)
  return next
}

interface PickerEntry {
  name: string
  kind: 'dir' | 'file' | 'symlink'
  is_symlink_dir?: boolean
}

/** The picker's rows: folders by name, then (context mode) files by name; the filter ignores case. */
export function pickerRows<E extends PickerEntry>(entries: E[], mode: 'directory' | 'context', filter: string): E[] {
  const byName = (a: E, b: E) => a.name.localeCompare(b.name)
  const dirs = entries.filter((e) => e.kind === 'dir' || (e.kind === 'symlink' && e.is_symlink_dir)).sort(byName)
  const files = mode === 'context' ? entries.filter((e) => e.kind === 'file').sort(byName) : []
  const q = filter.toLowerCase()
  return [...dirs, ...files].filter((e) => !q || e.name.toLowerCase().includes(q))
}

interface LabelSource {
  hasStatus: boolean
  localNodeId: string | null
  localName?: string | null
  peerName: (id: string) => string | null | undefined
}

/** How the picker names a node: "this node" without a cluster status, else its name or short id. */
export function pickerNodeLabel(node: string, s: LabelSource): string {
  if (!s.hasStatus) return 'this node'
  if (node === s.localNodeId) return s.localName || node.slice(0, 8)
  return s.peerName(node) || node.slice(0, 8)
}
