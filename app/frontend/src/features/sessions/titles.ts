// Terminal titles set by programs with OSC 0, 1 or 2, possibly split across
// output chunks.
const MAX_CARRY = 2048
const TITLE_RE = /\x1b\][012];([^\x07\x1b]*)(?:\x07|\x1b\\)/g
const PROMPT_RE = /^[^\s@:]+@[^\s@:]+:\s*[~/]/

export function looksLikePrompt(title: string): boolean {
  return PROMPT_RE.test(title)
}

/** Scans carry + chunk; returns the last usable title and the new carry. */
export function scanTitles(carry: string, chunk: string): { title: string | null; carry: string } {
  if (!carry && !chunk.includes('\x1b]')) return { title: null, carry: '' }
  const text = carry + chunk
  let title: string | null = null
  let end = 0
  TITLE_RE.lastIndex = 0
  for (let m; (m = TITLE_RE.exec(text)); ) {
    end = m.index + m[0].length
    const t = m[1]
    if (t && !looksLikePrompt(t)) title = t
  }
  const tail = text.slice(end)
  const start = tail.lastIndexOf('\x1b]')
  let next = start >= 0 ? tail.slice(start) : ''
  if (next.length > MAX_CARRY) next = ''
  return { title, carry: next }
}
