// A note's headings and tags, read from its text line by line: the outline
// and the tag list need none of the renderer (which loads KaTeX, highlight.js
// and DOMPurify).
import { slugify } from './noteNames'

/** A tag is a name not made of digits alone (#1 is no tag). */
export const isTagName = (name: string) => /[^\p{N}]/u.test(name)

export interface OutlineEntry {
  depth: number
  text: string
  slug: string
  line: number
}

/** The lines outside code fences, numbered from 1. */
function walkLines(text: string): { line: string; n: number }[] {
  const out: { line: string; n: number }[] = []
  let fence: string | null = null
  text.split('\n').forEach((line, i) => {
    const m = /^\s*(`{3,}|~{3,})/.exec(line)
    if (m) {
      if (fence === null) fence = m[1][0]
      else if (m[1][0] === fence) fence = null
      return
    }
    if (fence === null) out.push({ line, n: i + 1 })
  })
  return out
}

const HEADING_RE = /^(#{1,6})\s+(.*?)[\s#]*$/

export function outlineOf(text: string): OutlineEntry[] {
  const out: OutlineEntry[] = []
  for (const { line, n } of walkLines(text)) {
    const m = HEADING_RE.exec(line)
    if (m && m[2].trim()) out.push({ depth: m[1].length, text: m[2].trim(), slug: slugify(m[2]), line: n })
  }
  return out
}

export function tagsOf(text: string): string[] {
  const found = new Set<string>()
  for (const { line } of walkLines(text)) {
    if (HEADING_RE.test(line)) continue
    for (const m of line.matchAll(/(?:^|\s)#([\p{L}\p{N}_/-]+)/gu)) if (isTagName(m[1])) found.add(m[1])
  }
  return [...found].sort((a, b) => a.localeCompare(b))
}
