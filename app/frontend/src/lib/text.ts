// Small shared text and path helpers used across the page.
import { clsx, type ClassValue } from 'clsx'
import { shallowRef } from 'vue'
import { later } from '../app/later'

/** The page's one rule for showing an error: its message, first letter upper-cased. */
export function errorText(e: unknown): string {
  const text = e instanceof Error ? e.message : typeof e === 'string' ? e : String(e)
  return capitalise(text)
}

export function capitalise(s: string): string {
  return s ? s[0].toUpperCase() + s.slice(1) : s
}

export function wait(ms: number): Promise<void> {
  return new Promise((r) => setTimeout(r, ms))
}

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`
  const units = ['KB', 'MB', 'GB', 'TB']
  let v = n / 1024
  let i = 0
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024
    i++
  }
  return `${v.toFixed(1)} ${units[i]}`
}

export function baseName(path: string): string {
  const stripped = path.replace(/[\\/]+$/, '')
  const idx = Math.max(stripped.lastIndexOf('/'), stripped.lastIndexOf('\\'))
  const tail = idx >= 0 ? stripped.slice(idx + 1) : stripped
  return tail || path
}

export function joinPath(base: string, part: string): string {
  const sep = base.includes('\\') ? '\\' : '/'
  const b = base.replace(/[\\/]+$/, '')
  const p = part.replace(/^[\\/]+/, '').replace(/[\\/]+/g, sep)
  return p ? `${b}${sep}${p}` : b
}

const UUID_RE = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i

export function isUuid(s: string): boolean {
  return UUID_RE.test(s)
}

export function pathDisplayName(path: string, label?: string | null): string {
  const name = baseName(path)
  return isUuid(name) && label && label.trim() ? label : name
}

export function chatTitle(title: string | null | undefined): string {
  const t = (title ?? '').trim()
  return t || 'New chat'
}

// tailwind-merge comes once the first screen has been drawn (app/later.ts):
// no control of that screen names two utility classes that conflict. A class
// list joined before then is only de-duplicated, and joined again once it
// has come (a reactive read).
const merger = later(() => import('tailwind-merge'))
const twMerge = shallowRef<((classes: string) => string) | null>(null)
merger.whenHere((m) => (twMerge.value = m.twMerge))

/** Resolves once conflicting classes are merged (for tests). */
export const classMergeReady = () => merger.load().then(() => {})

/**
 * Joins class lists (strings, arrays, records of flags) with clsx and
 * resolves conflicting utility classes with tailwind-merge, later ones
 * winning; of repeated plain classes the last place counts.
 */
export function cn(...parts: ClassValue[]): string {
  const merge = twMerge.value
  const joined = clsx(parts)
  const merged = (merge ? merge(joined) : joined).split(/\s+/).filter(Boolean)
  return [...new Set(merged.reverse())].reverse().join(' ')
}

export function shortId(id: string): string {
  return id.slice(0, 8)
}

export function randomId(): string {
  if (globalThis.crypto?.randomUUID) return globalThis.crypto.randomUUID()
  const b = new Uint8Array(16)
  globalThis.crypto.getRandomValues(b)
  b[6] = (b[6] & 0x0f) | 0x40
  b[8] = (b[8] & 0x3f) | 0x80
  const h = [...b].map((x) => x.toString(16).padStart(2, '0')).join('')
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`
}

/** Standard base64 with padding of raw bytes. */
export function bytesToBase64(bytes: Uint8Array): string {
  let bin = ''
  for (let i = 0; i < bytes.length; i += 0x8000) bin += String.fromCharCode(...bytes.subarray(i, i + 0x8000))
  return btoa(bin)
}

/** The bytes of a standard base64 text; throws on text that is not base64. */
export function base64ToBytes(text: string): Uint8Array<ArrayBuffer> {
  return Uint8Array.from(atob(text), (c) => c.charCodeAt(0))
}
