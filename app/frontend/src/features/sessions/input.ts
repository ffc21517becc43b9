// Cutting terminal input into chunks that never split a surrogate pair or an
// escape sequence.
export const PTY_CHUNK_CHARS = 4096
const ESCAPE_LOOKBACK = 16

export function chunkCut(text: string, max = PTY_CHUNK_CHARS): number {
  if (text.length <= max) return text.length
  let cut = max
  const code = text.charCodeAt(cut - 1)
  if (code >= 0xd800 && code <= 0xdbff) cut--
  const from = Math.max(0, cut - ESCAPE_LOOKBACK)
  const esc = text.lastIndexOf('\x1b', cut - 1)
  if (esc >= from) {
    let finished = false
    for (let i = esc + 2; i < cut; i++) {
      const c = text.charCodeAt(i)
      if (c >= 0x40 && c <= 0x7e) {
        finished = true
        break
      }
    }
    if (!finished) cut = esc > 0 ? esc : cut
  }
  return cut > 0 ? cut : Math.min(max, text.length)
}

export function splitPtyInput(text: string, max = PTY_CHUNK_CHARS): string[] {
  const out: string[] = []
  let rest = text
  while (rest.length) {
    const cut = chunkCut(rest, max)
    out.push(rest.slice(0, cut))
    rest = rest.slice(cut)
  }
  return out
}
