// The seam to the agent transcript parser. The team page needs only turns
// (their blocks, whether they are done, their result and denied tools) and
// the kept standard-error lines. Until the agents feature's parser is in
// this tree this file holds a small stand-in of the same shape; afterwards
// it becomes one line: export { parseTranscript } from '../agents/transcript'
// (and the types from there).
export interface ToolUse { id: string; name: string; input: unknown }
export interface ToolResult { toolUseId: string; text: string; isError: boolean }
export type Block =
  | { kind: 'text'; text: string }
  | { kind: 'thinking'; text: string }
  | { kind: 'tool_use'; tool: ToolUse }
  | { kind: 'tool_result'; result: ToolResult }
export interface TurnResult { isError: boolean; subtype: string | null; text: string | null; costUsd: number | null }
export interface Denial { toolName: string; toolInput: unknown }
export interface Turn {
  blocks: Block[]
  done: boolean
  hidden: boolean
  partial: string
  partialThinking: string
  thinkingActive: boolean
  result: TurnResult | null
  denials: Denial[]
}
export interface ParseResult { turns: Turn[]; stderr: string[] }

type Obj = Record<string, any>
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v)
const newTurn = (): Turn => ({ blocks: [], done: false, hidden: false, partial: '', partialThinking: '', thinkingActive: false, result: null, denials: [] })

export function parseTranscript(_provider: string | null | undefined, lines: readonly string[]): ParseResult {
  const turns: Turn[] = []
  const stderr: string[] = []
  let turn: Turn | null = null
  const current = () => (turn ??= (turns.push(newTurn()), turns[turns.length - 1]))
  const finish = (result: TurnResult | null, denials: Denial[] = []) => {
    const t = current()
    t.done = true
    t.result = result
    t.denials = denials
    turn = null
  }
  for (const raw of lines) {
    {
      const line = raw.trim()
      if (!line.startsWith('{')) continue
      let v: Obj
      try {
        v = JSON.parse(line)
      } catch {
        continue
      }
      if (!isObj(v)) continue
      const type = v.type
      if (type === 'vesk_user') {
        turn = null
        current()
      } else if (type === 'stderr' && typeof v.data === 'string') {
        stderr.push(v.data)
      } else if (type === 'assistant' && Array.isArray(v.message?.content)) {
        for (const c of v.message.content) {
          if (c?.type === 'text') current().blocks.push({ kind: 'text', text: String(c.text ?? '') })
          else if (c?.type === 'thinking') current().blocks.push({ kind: 'thinking', text: String(c.thinking ?? '') })
          else if (c?.type === 'tool_use') current().blocks.push({ kind: 'tool_use', tool: { id: String(c.id), name: String(c.name), input: c.input } })
        }
      } else if (type === 'user' && Array.isArray(v.message?.content)) {
        for (const c of v.message.content) {
          if (c?.type === 'tool_result')
            current().blocks.push({ kind: 'tool_result', result: { toolUseId: String(c.tool_use_id), text: typeof c.content === 'string' ? c.content : '', isError: !!c.is_error } })
        }
      } else if (type === 'item.completed' && v.item?.type === 'agent_message') {
        current().blocks.push({ kind: 'text', text: String(v.item.text ?? '') })
      } else if (type === 'result') {
        const denials = Array.isArray(v.permission_denials) ? v.permission_denials.map((d: Obj) => ({ toolName: String(d.tool_name), toolInput: d.tool_input })) : []
        finish({ isError: !!v.is_error, subtype: v.subtype ?? null, text: typeof v.result === 'string' ? v.result : null, costUsd: v.total_cost_usd ?? null }, denials)
      } else if (type === 'turn.completed') {
        finish({ isError: false, subtype: 'success', text: null, costUsd: null })
      } else if (type === 'turn.failed' || type === 'vesk_result') {
        const ok = type === 'vesk_result' && v.success === true
        finish({ isError: !ok, subtype: ok ? 'success' : 'error', text: typeof v.error === 'string' ? v.error : v.error?.message ?? null, costUsd: null })
      }
    }
  }
  return { turns, stderr }
}
