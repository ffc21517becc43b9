// Resolving the names that links, embeds and images use against the vault.
import { slugify } from '../../editor/markdown/noteNames'
import type { NoteEntry } from './store'

/** `path` taken from `folder` (or the root for a leading "/"), normalised; null when it climbs out. */
export function resolvePath(ref: string, openPath: string): string | null {
  const clean = ref.split('#')[0].split('?')[0]
  if (!clean) return null
  const start = clean.startsWith('/') ? [] : openPath.split('/').slice(0, -1)
  const out = [...start]
  for (const seg of clean.split('/')) {
    if (!seg || seg === '.') continue
    if (seg === '..') {
      if (!out.length) return null
      out.pop()
    } else out.push(seg)
  }
  return out.length ? out.join('/') : null
}

export function resolveName(name: string, openPath: string, entries: NoteEntry[]): string | null {
  const n = name.trim()
  if (!n) return null
  const files = entries.filter((e) => e.kind !== 'dir')
  const byPath = new Map<string, string>()
  const byBase = new Map<string, string>()
  for (const e of files) {
    const lower = e.path.toLowerCase()
    for (const k of [lower, lower.replace(/\.md$/, '')]) if (!byPath.has(k)) byPath.set(k, e.path)
    const base = lower.split('/').pop()!
    for (const k of [base, base.replace(/\.md$/, '')]) if (!byBase.has(k)) byBase.set(k, e.path)
  }
  const candidates = /\.[A-Za-z0-9]+$/.test(n) ? [n] : [n, n + '.md']
  for (const c of candidates) {
    const direct = byPath.get(c.toLowerCase())
    if (direct) return direct
    const rel = resolvePath(c, openPath)
    const relHit = rel && byPath.get(rel.toLowerCase())
    if (relHit) return relHit
  }
  const lower = n.toLowerCase()
  return byBase.get(lower) ?? byBase.get(lower.replace(/\.md$/, '')) ?? null
}

/** The part of `text` under the heading whose slug matches `heading`'s; the whole text without a match. */
export function sectionOf(text: string, heading: string): string {
  const want = slugify(heading)
  const lines = text.split('\n')
  const level = (line: string) => {
    const m = /^(#{1,6})\s+(.*?)[\s#]*$/.exec(line)
    return m ? { depth: m[1].length, slug: slugify(m[2]) } : null
  }
  const start = lines.findIndex((l) => level(l)?.slug === want)
  if (start < 0) return text
  const depth = level(lines[start])!.depth
  let end = start + 1
  while (end < lines.length && !((level(lines[end])?.depth ?? 7) <= depth)) end++
  return lines.slice(start, end).join('\n')
}
