// Pure helpers of the terminal view: tail limits, the command-line reader,
// OSC 52 payloads, pasting and the key decisions.

export const TOUCH_TAIL_LINES = 1500
export const OSC52_MAX_BYTES = 1024 * 1024
const OSC52_MAX_B64 = 4 * Math.ceil(OSC52_MAX_BYTES / 3)
const PROMPT_CHARS = ['$', '#', '%', '>', '❯', '➜']

/** The text after the first line feed that keeps at most `max` lines. */
export function tailLimit(text: string, max = TOUCH_TAIL_LINES): { text: string; truncated: boolean } {
  let count = 0
  for (let i = text.length - 1; i >= 0; i--) {
    if (text[i] === '\n' && ++count >= max) return { text: text.slice(i + 1), truncated: true }
  }
  return { text, truncated: false }
}

/** The typed part of a shell line: after the first prompt character followed by a blank. */
export function commandFromLine(line: string): string | null {
  let best = -1
  for (const p of PROMPT_CHARS) {
    const i = line.indexOf(p + ' ')
    if (i >= 0 && (best < 0 || i < best)) best = i + p.length
  }
  const rest = (best >= 0 ? line.slice(best) : line).trim()
  return rest || null
}

/** Whether a shell line shows a prompt: a prompt character followed by a blank. */
export function showsPrompt(line: string): boolean {
  return PROMPT_CHARS.some((p) => line.includes(p + ' '))
}

/** Decodes an OSC 52 payload ("c;BASE64" or ";BASE64"); null when invalid. */
export function decodeOsc52(data: string): string | null {
  const semi = data.indexOf(';')
  if (semi < 0) return null
  const sel = data.slice(0, semi)
  if (sel !== '' && sel !== 'c') return null
  const b64 = data.slice(semi + 1)
  if (b64.length > OSC52_MAX_B64 || !/^[A-Za-z0-9+/]*={0,2}$/.test(b64) || b64.length % 4 !== 0) return null
  let bin: string
  try {
    bin = atob(b64)
  } catch {
    return null
  }
  if (bin.length > OSC52_MAX_BYTES) return null
  const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0))
  try {
    return new TextDecoder('utf-8', { fatal: true }).decode(bytes)
  } catch {
    return null
  }
}

/**
 * Text pasted into a terminal: line ends become CR; multi-line text is
 * bracketed only while the program has turned bracketed paste (mode 2004)
 * on, since a shell or `cat` that has not would read the markers as input.
 */
export function pastePayload(text: string, bracketed: boolean): string {
  const t = text.replace(/\r\n/g, '\r').replace(/\n/g, '\r')
  return bracketed && t.includes('\r') ? `\x1b[200~${t}\x1b[201~` : t
}

/** Saved attachment paths typed into the terminal as one input. */
export function typedPaths(paths: string[]): string {
  const q = (p: string) => (/[\s"]/.test(p) ? `"${p.replace(/"/g, '\\"')}"` : p)
  return ` ${paths.map(q).join(' ')} `
}

export type KeyDecision = { kind: 'page' } | { kind: 'send'; data: string } | { kind: 'terminal' }

interface KeyLike {
  type: string
  key: string
  ctrlKey: boolean
  metaKey: boolean
  shiftKey: boolean
  altKey: boolean
}

const ARROWS = ['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']

/** What happens to a key before the emulator sees it. */
export function decideKey(e: KeyLike, hasSelection: boolean): KeyDecision {
  const mod = e.ctrlKey || e.metaKey
  const k = e.key
  if (mod && !e.shiftKey && !e.altKey && (['f', 't', 'w', 'Tab'].includes(k) || /^[1-9]$/.test(k))) return { kind: 'page' }
  if (mod && e.shiftKey && !e.altKey && (['W', 'H', 'Tab', '[', ']', '{', '}'].includes(k) || ARROWS.includes(k))) return { kind: 'page' }
  if (mod && e.altKey && ARROWS.includes(k)) return { kind: 'page' }
  if (e.altKey && !mod && !e.shiftKey && (k === 'v' || k === 'V')) return { kind: 'page' }
  if (mod && !e.shiftKey && !e.altKey && k === 'v') return { kind: 'page' }
  if (mod && !e.shiftKey && !e.altKey && k === 'c' && hasSelection) return { kind: 'page' }
  if (e.type === 'keydown' && mod && !e.shiftKey && !e.altKey) {
    if (k === 'Delete') return { kind: 'send', data: '\x1bd' }
    if (k === 'Backspace') return { kind: 'send', data: '\x17' }
  }
  if (e.type === 'keydown' && k === 'Enter' && e.shiftKey && !mod && !e.altKey) return { kind: 'send', data: '\x1b\r' }
  return { kind: 'terminal' }
}
