// The workspace's pure parts: the pane tree and its edits (each returns a
// new tree; the store swaps it in whole), pane rectangles, spatial
// navigation, project keys, session labels and layout colours.
import type { SessionInfo } from '../../stores/types'

export interface PaneLeaf {
  type: 'leaf'
  id: string
  sessionId: string | null
  /** The pane shows the file editor. */
  editor?: boolean
  /** The session shown before the editor took the pane. */
  priorSessionId?: string | null
}
export interface PaneSplit {
  type: 'split'
  id: string
  /** "h": side by side; "v": stacked. */
  dir: 'h' | 'v'
  children: PaneNode[]
  /** Percentages, one per child, summing to 100. */
  sizes: number[]
}
export type PaneNode = PaneLeaf | PaneSplit
export type Direction = 'left' | 'right' | 'up' | 'down'
export interface PaneRect {
  paneId: string
  x: number
  y: number
  width: number
  height: number
}

export const ROOT_PANE_ID = 'root'
export const PANE_GAP_PX = 4
export const SSH_PROJECT_KEY = '\0ssh'
export const MIN_SPLIT_SHARE = 10

export const emptyRoot = (): PaneLeaf => ({ type: 'leaf', id: ROOT_PANE_ID, sessionId: null })
export const newLeaf = (id: string, sessionId: string | null = null): PaneLeaf => ({ type: 'leaf', id, sessionId })

/** The leaves in tree order. */
export function leaves(node: PaneNode): PaneLeaf[] {
  return node.type === 'leaf' ? [node] : node.children.flatMap(leaves)
}
export const findLeaf = (node: PaneNode, id: string) => leaves(node).find((l) => l.id === id) ?? null
export const leafOf = (node: PaneNode, sessionId: string) => leaves(node).find((l) => l.sessionId === sessionId) ?? null
export const holdsSession = (node: PaneNode) => leaves(node).some((l) => l.sessionId)
export const holdsEditor = (node: PaneNode) => leaves(node).some((l) => l.editor)

/** The tree with `fn` applied to every leaf (a leaf returned unchanged keeps its identity). */
export function mapLeaves(node: PaneNode, fn: (l: PaneLeaf) => PaneLeaf): PaneNode {
  if (node.type === 'leaf') return fn(node)
  return { ...node, children: node.children.map((c) => mapLeaves(c, fn)) }
}

/** The tree without `sessionId` in any leaf (neither shown nor remembered behind the editor). */
export function withoutSession(node: PaneNode, sessionId: string): PaneNode {
  return mapLeaves(node, (l) =>
    l.sessionId === sessionId || l.priorSessionId === sessionId
      ? { ...l, sessionId: l.sessionId === sessionId ? null : l.sessionId, priorSessionId: l.priorSessionId === sessionId ? null : l.priorSessionId }
      : l,
  )
}

/** Replaces the leaf `paneId` by a split of it and a new empty leaf, after it or before it. */
export function splitLeaf(node: PaneNode, paneId: string, dir: 'h' | 'v', position: 'after' | 'before', ids: { split: string; leaf: string }): PaneNode {
  if (node.type === 'leaf') {
    if (node.id !== paneId) return node
    const fresh = newLeaf(ids.leaf)
    return { type: 'split', id: ids.split, dir, children: position === 'before' ? [fresh, node] : [node, fresh], sizes: [50, 50] }
  }
  return { ...node, children: node.children.map((c) => splitLeaf(c, paneId, dir, position, ids)) }
}

/** Removes a pane: the others of its split share its size; a split left with one child becomes that child. */
export function removePane(node: PaneNode, paneId: string): PaneNode {
  if (node.type === 'leaf') return node
  const i = node.children.findIndex((c) => c.id === paneId)
  if (i >= 0) {
    const children = node.children.filter((_, j) => j !== i)
    if (children.length === 1) return children[0]
    const rest = node.sizes.filter((_, j) => j !== i)
    const sum = rest.reduce((a, b) => a + b, 0)
    const sizes = sum > 0 ? rest.map((s) => (s / sum) * 100) : rest.map(() => 100 / rest.length)
    return { ...node, children, sizes }
  }
  return { ...node, children: node.children.map((c) => removePane(c, paneId)) }
}

export function setSplitSizes(node: PaneNode, splitId: string, sizes: number[]): PaneNode {
  if (node.type === 'leaf') return node
  if (node.id === splitId) return { ...node, sizes: [...sizes] }
  return { ...node, children: node.children.map((c) => setSplitSizes(c, splitId, sizes)) }
}

export function balance(node: PaneNode): PaneNode {
  if (node.type === 'leaf') return node
  return { ...node, sizes: node.children.map(() => 100 / node.children.length), children: node.children.map(balance) }
}

/**
 * A divider drag between children i and i+1: their combined share stays,
 * `delta` (in percent of the split's length) moves to child i, and neither
 * gets less than a tenth of the pair.
 */
export function dragSizes(sizes: number[], i: number, start: number[], delta: number): number[] {
  const total = start[i] + start[i + 1]
  const a = Math.min(Math.max(start[i] + delta, MIN_SPLIT_SHARE), total - MIN_SPLIT_SHARE)
  const out = [...sizes]
  out[i] = a
  out[i + 1] = total - a
  return out
}

/** One rectangle per leaf: splits lay children out by their shares with 4 px gaps. */
export function paneRects(node: PaneNode, width: number, height: number, x = 0, y = 0): PaneRect[] {
  if (width <= 0 || height <= 0) return []
  if (node.type === 'leaf') return [{ paneId: node.id, x, y, width, height }]
  const n = node.children.length
  const length = node.dir === 'h' ? width : height
  const free = length - PANE_GAP_PX * (n - 1)
  const out: PaneRect[] = []
  let at = node.dir === 'h' ? x : y
  node.children.forEach((child, i) => {
    const size = (free * (node.sizes[i] ?? 100 / n)) / 100
    if (node.dir === 'h') out.push(...paneRects(child, size, height, at, y))
    else out.push(...paneRects(child, width, size, x, at))
    at += size + PANE_GAP_PX
  })
  return out
}

/** The pane nearest to the focused one in a direction, by the distance of their centres. */
export function spatialNeighbour(rects: PaneRect[], focusedId: string, dir: Direction): string | null {
  if (rects.length < 2) return null
  const from = rects.find((r) => r.paneId === focusedId)
  if (!from) return null
  const cx = from.x + from.width / 2
  const cy = from.y + from.height / 2
  let best: { id: string; d: number } | null = null
  for (const r of rects) {
    if (r.paneId === focusedId) continue
    const x = r.x + r.width / 2
    const y = r.y + r.height / 2
    const ok = dir === 'left' ? x < cx : dir === 'right' ? x > cx : dir === 'up' ? y < cy : y > cy
    if (!ok) continue
    const d = Math.hypot(x - cx, y - cy)
    if (!best || d < best.d) best = { id: r.paneId, d }
  }
  return best?.id ?? null
}

/** SSH terminals share one key; other sessions their project folder and node. */
export function projectKeyOf(s: SessionInfo): string {
  const cmd = (s.command ?? '').trim().split(/\s+/)[0] ?? ''
  if (cmd.replace(/^.*[\\/]/, '') === 'ssh' && (s.kind == null || s.kind === 'shell' || s.kind === 'pty' || s.kind === 'ssh')) return SSH_PROJECT_KEY
  const path = s.project_root || s.working_dir || ''
  return s.node_id ? `${path}\0${s.node_id}` : path
}
export const keyPath = (key: string) => (key === SSH_PROJECT_KEY ? '' : key.split('\0')[0])
export const keyNode = (key: string): string | null => (key === SSH_PROJECT_KEY ? null : key.split('\0')[1] || null)
export function keyName(key: string): string {
  if (key === SSH_PROJECT_KEY) return 'SSH'
  const path = keyPath(key).replace(/[\\/]+$/, '')
  return path.split(/[\\/]/).pop() || path || '/'
}

const SPINNER_RE = /^\s*[\u2800-\u28ff\u25d0\u25d1]\s*/
const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i

/** A title that starts with a spinner glyph: the agent in the terminal is working. */
export const titleShowsWork = (title: string | undefined) => !!title && SPINNER_RE.test(title)

export function baseLabel(s: SessionInfo, title: string | undefined): string {
  if (s.name) return s.name
  const t = (title ?? '').replace(SPINNER_RE, '').trim()
  if (t && !UUID_RE.test(t)) return t
  if (s.terminal_title && !UUID_RE.test(s.terminal_title.trim())) return s.terminal_title
  const dir = (s.working_dir ?? '').replace(/[\\/]+$/, '')
  return dir.split(/[\\/]/).pop() || s.working_dir || s.id.slice(0, 8)
}

/**
 * Display labels: sessions of one project with the same base label are
 * numbered in creation order; a numbered session keeps its group (and so
 * its number) while the group has two members or more, even when its title
 * changes meanwhile. `memory` holds those groups between calls.
 */
export function sessionLabels(list: SessionInfo[], titles: Record<string, string>, memory: Map<string, string>): Record<string, string> {
  const groupOf = new Map<string, string>()
  for (const s of list) {
    const base = baseLabel(s, titles[s.id])
    const fresh = `${s.project_id ?? ''}\0${base}`
    groupOf.set(s.id, s.name ? fresh : memory.get(s.id) ?? fresh)
  }
  const members = new Map<string, SessionInfo[]>()
  const join = (g: string, s: SessionInfo) => {
    const m = members.get(g)
    if (m) m.push(s)
    else members.set(g, [s])
  }
  for (const s of list) join(groupOf.get(s.id)!, s)
  // A remembered group that shrank below two gives its members up.
  for (const s of list) {
    const g = groupOf.get(s.id)!
    const fresh = `${s.project_id ?? ''}\0${baseLabel(s, titles[s.id])}`
    if (g !== fresh && (members.get(g)?.length ?? 0) < 2) {
      members.set(g, members.get(g)!.filter((x) => x.id !== s.id))
      groupOf.set(s.id, fresh)
      join(fresh, s)
    }
  }
  memory.clear()
  const out: Record<string, string> = {}
  for (const [g, group] of members) {
    const label = g.slice(g.indexOf('\0') + 1)
    const ordered = [...group].sort((a, b) => String(a.created_at ?? '').localeCompare(String(b.created_at ?? '')) || a.id.localeCompare(b.id))
    ordered.forEach((s, i) => {
      let text = group.length >= 2 ? `${label} (${i + 1})` : label
      if (group.length >= 2) memory.set(s.id, g)
      if (s.awaiting_input) text = `? ${text}`
      out[s.id] = text
    })
  }
  return out
}

export const LAYOUT_COLORS = ['#60a5fa', '#f87171', '#34d399', '#fbbf24', '#c084fc', '#f472b6', '#22d3ee', '#fb923c']

/** Colours of the layouts that hold two visible sessions or more, each layout keeping its colour. */
export function assignLayoutColors(qualifying: string[], previous: Record<string, string>): Record<string, string> {
  const out: Record<string, string> = {}
  for (const id of [...qualifying].sort()) if (previous[id]) out[id] = previous[id]
  for (const id of [...qualifying].sort()) {
    if (out[id]) continue
    const used = new Set(Object.values(out))
    out[id] = LAYOUT_COLORS.find((c) => !used.has(c)) ?? LAYOUT_COLORS[Object.keys(out).length % LAYOUT_COLORS.length]
  }
  return out
}
