// The Files page's pure rules: where it opens, how it shows sizes, and how a
// file is previewed.
import type { FsEntry } from '../../stores/filesFs'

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
