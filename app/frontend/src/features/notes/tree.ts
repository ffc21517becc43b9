// The file list's logic: which rows show (filter, folded folders), where a
// dragged entry may land, the rows' menus and a path as the system writes it.
import type { NoteEntry } from './store'
import { parentOf } from './store'

const ancestors = (path: string) => {
  const parts = path.split('/')
  return parts.slice(1).map((_, i) => parts.slice(0, i + 1).join('/'))
}

/** The rows to show and how many names matched (null without a filter). */
export function visibleEntries(entries: NoteEntry[], filter: string, collapsed: Set<string>): { rows: NoteEntry[]; matches: number | null } {
  const q = filter.trim().toLowerCase()
  if (!q) return { rows: entries.filter((e) => !ancestors(e.path).some((a) => collapsed.has(a))), matches: null }
  const keep = new Set<string>()
  let matches = 0
  for (const e of entries) {
    if (!e.name.toLowerCase().includes(q)) continue
    matches++
    keep.add(e.path)
    for (const a of ancestors(e.path)) keep.add(a)
  }
  return { rows: entries.filter((e) => keep.has(e.path)), matches }
}

/** Whether `source` may be moved into `folder` ("" is the vault root). */
export function canMoveInto(source: string, folder: string): boolean {
  return folder !== source && parentOf(source) !== folder && !folder.startsWith(source + '/')
}

/** The vault directory joined with `path`, with the directory's own separator. */
export function fullPath(vaultDir: string, path: string): string {
  const sep = vaultDir.includes('\\') ? '\\' : '/'
  const dir = vaultDir.endsWith(sep) ? vaultDir.slice(0, -1) : vaultDir
  return dir + sep + path.split('/').join(sep)
}

export type MenuItem = { id: string; label: string; destructive?: boolean } | 'separator'

/** The items of a row's menu, in order. */
export function rowMenu(entry: NoteEntry, hasFolders: boolean, folded: boolean): MenuItem[] {
  const items: MenuItem[] =
    entry.kind === 'dir'
      ? [
          { id: 'new-note-here', label: 'New note here' },
          { id: 'new-folder-here', label: 'New folder here' },
          folded ? { id: 'expand-folder', label: 'Expand folder' } : { id: 'collapse-folder', label: 'Collapse folder' },
        ]
      : [{ id: 'open', label: 'Open' }]
  if (hasFolders) items.push('separator', { id: 'collapse-all', label: 'Collapse all' }, { id: 'expand-all', label: 'Expand all' })
  items.push(
    'separator',
    { id: 'copy-path', label: 'Copy path' },
    { id: 'copy-full-path', label: 'Copy full path' },
    'separator',
    { id: 'rename', label: 'Rename' },
    { id: 'delete', label: 'Delete', destructive: true },
  )
  return items
}

/** The items of the list background's menu. */
export function backgroundMenu(hasFolders: boolean): MenuItem[] {
  const items: MenuItem[] = [{ id: 'new-note', label: 'New note' }, { id: 'new-folder', label: 'New folder' }]
  if (hasFolders) items.push({ id: 'expand-all', label: 'Expand all' }, { id: 'collapse-all', label: 'Collapse all' })
  return items
}
