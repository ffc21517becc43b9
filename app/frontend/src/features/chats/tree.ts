// Chats grouped by their workspace folder, as the navigation column lists them.
import { chatTitle } from '../../lib/text'
import type { ChatInfo, WorkspaceKind } from './store'
import { pathKey, workspaceLabel } from './workspaces'
import { baseName } from '../../lib/text'

export interface WorkspaceGroup { key: string; kind: WorkspaceKind; kinds: WorkspaceKind[]; dir: string; label: string; chats: ChatInfo[] }
const KIND_ORDER: WorkspaceKind[] = ['notes', 'dedicated', 'design']
const GROUP_ORDER: Record<WorkspaceKind, number> = { notes: 0, design: 1, dedicated: 2 }
const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true })

export function groupChats(chats: ChatInfo[], folders: string[] = [], isAuto: (p: string) => boolean = () => false): WorkspaceGroup[] {
  const map = new Map<string, { dir: string; kinds: Set<WorkspaceKind>; chats: ChatInfo[] }>()
  for (const c of chats) {
    const key = pathKey(c.workspace_dir)
    const g = map.get(key) ?? { dir: c.workspace_dir, kinds: new Set<WorkspaceKind>(), chats: [] }
    g.kinds.add(c.workspace_kind)
    g.chats.push(c)
    map.set(key, g)
  }
  const groups: WorkspaceGroup[] = [...map.entries()].map(([key, g]) => {
    const kinds = KIND_ORDER.filter((k) => g.kinds.has(k))
    const kind = kinds[0]
    const sorted = [...g.chats].sort((a, b) => Date.parse(b.created_at) - Date.parse(a.created_at) || a.id.localeCompare(b.id))
    const oldest = sorted[sorted.length - 1]
    const label = kind === 'notes' ? 'Notes' : workspaceLabel(g.dir, chatTitle(oldest?.title))
    return { key, kind, kinds, dir: g.dir, label, chats: sorted }
  })
  for (const f of folders) {
    const key = pathKey(f)
    if (!map.has(key) && !isAuto(f)) groups.push({ key, kind: 'dedicated', kinds: ['dedicated'], dir: f, label: baseName(f), chats: [] })
  }
  const counts = new Map<string, number>()
  for (const g of groups) if (g.kind !== 'notes') counts.set(g.label, (counts.get(g.label) ?? 0) + 1)
  for (const g of groups) if (g.kind !== 'notes' && (counts.get(g.label) ?? 0) > 1) g.label = `${baseName(g.dir.replace(/[\\/][^\\/]*[\\/]*$/, ''))}/${g.label}`
  return groups.sort((a, b) => GROUP_ORDER[a.kind] - GROUP_ORDER[b.kind] || collator.compare(a.label, b.label) || a.key.localeCompare(b.key))
}

export function statusText(working: number, unread: number): string {
  if (working) return working === 1 ? '1 chat is working' : `${working} chats are working`
  if (unread) return unread === 1 ? '1 unread answer' : `${unread} unread answers`
  return ''
}

/** The fold toggle's tooltip of a group. */
export function groupTooltip(g: Pick<WorkspaceGroup, 'kind' | 'kinds' | 'dir'>): string {
  if (g.kind === 'notes') return 'Notes vault'
  if (g.kinds.length > 1) return `Chats and design sessions - ${g.dir}`
  if (g.kind === 'design') return `Design session - ${g.dir}`
  return g.dir
}

/** The delete-workspace question's text for a group of `n` chats. */
export function deleteWorkspaceText(n: number): string {
  return n
    ? `This permanently deletes ${n} chat(s) in this workspace, then the workspace folder and everything inside it.`
    : 'This permanently deletes the workspace folder and everything inside it.'
}
