// The Files page's pure rules: where it opens, how it shows sizes, and how a
// file is previewed.
import type { FsEntry } from './filesFs'

export const LOCATION_KEY = 'vesk.files.last-location'
export const PREVIEW_LIMIT = 1_048_576

export function readLocation(): { nodeId: string; path: string } {
  try {
    const v = JSON.parse(localStorage.getItem(LOCATION_KEY) ?? '')
    if (v && typeof v.nodeId === 'string' && typeof v.path === 'string') return { nodeId: v.nodeId, path: v.path }
  } catch {
    /* anything else starts at the connected node's home */
  }
  return { nodeId: '', path: '' }
}

export function writeLocation(nodeId: string, path: string) {
  try {
    localStorage.setItem(LOCATION_KEY, JSON.stringify({ nodeId, path }))
  } catch {
    /* a page without storage forgets the place */
  }
}

/** Empty for 0; a whole number from 10 on, else one decimal; powers of 1024. */
export function entrySize(n: number): string {
  if (!n) return ''
  if (n < 1024) return `${n} B`
  const units = ['KB', 'MB', 'GB', 'TB']
  let v = n / 1024
  let i = 0
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024
    i++
  }
  return `${v >= 10 ? Math.round(v) : v.toFixed(1)} ${units[i]}`
}

const MEDIA = /\.(png|jpe?g|gif|webp|avif|bmp|ico|svg|mp3|wav|ogg|oga|flac|m4a|aac|opus|mp4|m4v|webm|mov|mkv|ogv|pdf)$/i

export function previewKind(e: FsEntry): 'large' | 'binary' | 'text' {
  if (e.size > PREVIEW_LIMIT) return 'large'
  return MEDIA.test(e.name) ? 'binary' : 'text'
}

/** The Files page's multi-selection: selected paths and the anchor of ranges. */
export interface Selection {
  paths: Set<string>
  anchor: string | null
}
export const noSelection = (): Selection => ({ paths: new Set(), anchor: null })

/** Shift: the range from the anchor to the row in listing order (only the row when either is missing). */
export function selectRange(sel: Selection, order: string[], path: string): Selection {
  const a = sel.anchor === null ? -1 : order.indexOf(sel.anchor)
  const b = order.indexOf(path)
  if (a < 0 || b < 0) return { paths: new Set([path]), anchor: sel.anchor && a >= 0 ? sel.anchor : path }
  const [lo, hi] = a < b ? [a, b] : [b, a]
  return { paths: new Set(order.slice(lo, hi + 1)), anchor: sel.anchor }
}

/** Ctrl/Cmd or a row's checkbox: the row in or out, and it becomes the anchor. */
export function toggleOne(sel: Selection, path: string): Selection {
  const paths = new Set(sel.paths)
  if (paths.has(path)) paths.delete(path)
  else paths.add(path)
  return { paths, anchor: path }
}

/** A new listing drops the selected paths it no longer holds. */
export function keepListed(sel: Selection, order: string[]): Selection {
  const listed = new Set(order)
  const paths = new Set([...sel.paths].filter((p) => listed.has(p)))
  return paths.size === sel.paths.size ? sel : { paths, anchor: sel.anchor }
}

/** What an action on a row applies to: the whole selection when the row is in one of several, else the row. */
export function actionTargets<E extends { path: string }>(entries: E[], sel: Selection, row: E): E[] {
  if (sel.paths.size > 1 && sel.paths.has(row.path)) return entries.filter((e) => sel.paths.has(e.path))
  return [row]
}

export const withCount = (label: string, n: number) => (n > 1 ? `${label} (${n})` : label)
const named = (items: { name: string }[]) => (items.length === 1 ? items[0].name : `${items.length} items`)

export interface ClipItem {
  path: string
  name: string
}
export const pasteLabel = (items: ClipItem[]) => (items.length === 1 ? `Paste "${items[0].name}"` : `Paste ${items.length} items`)
export const clipToast = (mode: 'copy' | 'cut', items: ClipItem[]) => `${mode === 'copy' ? 'Copied' : 'Cut'} ${named(items)}`
export const copiedPathsToast = (n: number) => (n === 1 ? 'Copied path' : `Copied ${n} paths`)
export const skippedFoldersToast = (n: number) => `Skipped ${n} ${n === 1 ? 'folder' : 'folders'}`
export function deleteText(items: { name: string }[]): { title: string; text: string } {
  if (items.length === 1) return { title: 'Delete entry', text: `Permanently delete "${items[0].name}"? This cannot be undone.` }
  return { title: 'Delete entries', text: `Permanently delete ${items.length} entries? This cannot be undone.` }
}
