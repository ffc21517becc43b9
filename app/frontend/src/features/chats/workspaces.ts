// Chat workspace folders: where new ones go, which are auto-named, their
// keys and labels.
import { baseName, isUuid } from '../../lib/text'

export const CHATS_FOLDER = 'vesk-chats'

export function slugify(text: string): string {
  return text.toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/^-+|-+$/g, '')
}
export function joinFolder(home: string, ...parts: string[]): string {
  const sep = home.includes('\\') ? '\\' : '/'
  return [home.replace(/[\\/]+$/, ''), ...parts].join(sep)
}
export function isAutoNamed(path: string): boolean {
  const last = baseName(path)
  return isUuid(last) || /^.+-[0-9a-f]{8}$/i.test(last)
}
export function pathKey(path: string): string {
  let p = path.replace(/^\\\\\?\\UNC\\/, '\\\\').replace(/^\\\\\?\\/, '').replace(/[\\/]+$/, '')
  if (p.includes('\\') || /^[A-Za-z]:/.test(p)) p = p.toLowerCase()
  return p
}
export function workspaceLabel(folder: string, title: string | null | undefined): string {
  const last = baseName(folder)
  return isUuid(last) && title && title.trim() ? title.trim() : last
}

/**
 * The connected node's home and the folders under its `vesk-chats`, as full
 * paths; a failed listing of `vesk-chats` gives no folders.
 */
export async function listChatFolders(listDirectory: (path: string) => Promise<unknown>): Promise<{ home: string; folders: string[] }> {
  const listing = (await listDirectory('')) as { path: string }
  const under = joinFolder(listing.path, CHATS_FOLDER)
  const got = (await listDirectory(under).catch(() => ({ entries: [] }))) as { entries?: string[] }
  return { home: listing.path, folders: (got.entries ?? []).map((name) => joinFolder(under, name)) }
}

/** The new-chat dialog's existing workspaces: listed folders that are not auto-named or are in use, and dedicated chats' folders. */
export function existingWorkspaces(listed: string[], chats: { workspace_kind: string; workspace_dir: string }[]): string[] {
  const used = new Set(chats.map((c) => pathKey(c.workspace_dir)))
  const seen = new Set<string>()
  const out: string[] = []
  const add = (dir: string) => {
    const key = pathKey(dir)
    if (!seen.has(key)) (seen.add(key), out.push(dir))
  }
  for (const f of listed) if (!isAutoNamed(f) || used.has(pathKey(f))) add(f)
  for (const c of chats) if (c.workspace_kind === 'dedicated') add(c.workspace_dir)
  return out.sort()
}
