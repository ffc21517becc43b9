// Pieces of the search dialog that are plain logic: the highlighted parts of
// a hit's line and the numbered lines of its preview.
import type { NoteSearchHit } from './store'

export interface Part {
  text: string
  hit: boolean
}

/** `text` cut at every occurrence of `query`; case-sensitive once the query holds a capital A-Z. */
export function highlightParts(text: string, query: string): Part[] {
  if (!query) return [{ text, hit: false }]
  const sensitive = /[A-Z]/.test(query)
  const hay = sensitive ? text : text.toLowerCase()
  const needle = sensitive ? query : query.toLowerCase()
  const parts: Part[] = []
  let at = 0
  for (let i = hay.indexOf(needle); i >= 0; i = hay.indexOf(needle, i + needle.length)) {
    if (i > at) parts.push({ text: text.slice(at, i), hit: false })
    parts.push({ text: text.slice(i, i + needle.length), hit: true })
    at = i + needle.length
  }
  if (at < text.length || !parts.length) parts.push({ text: text.slice(at), hit: false })
  return parts
}

/** The hit's context as numbered lines, the hit's own line marked. */
export function previewLines(hit: NoteSearchHit): { number: number; text: string; hit: boolean }[] {
  const first = hit.line - hit.before.length
  return [
    ...hit.before.map((text, i) => ({ number: first + i, text, hit: false })),
    { number: hit.line, text: hit.line_text, hit: true },
    ...hit.after.map((text, i) => ({ number: hit.line + 1 + i, text, hit: false })),
  ]
}

export const resultCount = (n: number) => `${n} ${n === 1 ? 'result' : 'results'}`
export const matchCount = (n: number) => `${n} ${n === 1 ? 'match' : 'matches'}`
