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
