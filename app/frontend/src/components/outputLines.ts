// Classifying the lines of a session that is not a terminal (agent JSON
// events or plain text) for the line output viewer.

export type LineClass = 'blank' | 'header' | 'assistant' | 'result' | 'error' | 'tool' | 'debug' | 'plain'

export interface ClassifiedLine {
  kind: LineClass
  text: string
}

const str = (v: unknown): string | null => (typeof v === 'string' ? v : null)

function classifyJson(o: Record<string, unknown>, raw: string): ClassifiedLine {
  const type = o.type
  if (type === 'assistant' || type === 'content_block_delta') {
    if (o.message !== undefined) return { kind: 'debug', text: raw }
    const block = o.content_block as Record<string, unknown> | undefined
    const delta = o.delta as Record<string, unknown> | undefined
    return { kind: 'assistant', text: str(block?.text) ?? str(delta?.text) ?? str(o.text) ?? raw }
  }
  if (type === 'result') return { kind: 'result', text: str(o.result) ?? str(o.text) ?? raw }
  if (type === 'error' || o.error !== undefined) {
    const err = o.error as Record<string, unknown> | string | undefined
    const text = (typeof err === 'object' && err ? str(err.message) : null) ?? str(o.message) ?? (typeof err === 'string' ? err : null) ?? raw
    return { kind: 'error', text }
  }
  if (type === 'tool_use' || type === 'tool_result' || type === 'user') return { kind: 'tool', text: raw }
  return { kind: 'debug', text: raw }
}

export function classifyLine(line: string): ClassifiedLine {
  if (line === '') return { kind: 'blank', text: '' }
  const first = line.codePointAt(0) ?? 0
  if (first >= 0x2580 && first <= 0x259f) return { kind: 'header', text: line }
  const t = line.trim()
  if (t.startsWith('{')) {
    try {
      const o = JSON.parse(t)
      if (o && typeof o === 'object' && !Array.isArray(o)) return classifyJson(o, line)
    } catch {
      /* not JSON: plain text */
    }
  }
  return { kind: /error/i.test(line) ? 'error' : 'plain', text: line }
}

export const debugToggleText = (count: number, shown: boolean) =>
  shown ? `Hide ${count} debug event${count === 1 ? '' : 's'}` : `${count} debug event${count === 1 ? '' : 's'} hidden`
