// Agent transcripts: JSON lines (the agent program's own stream plus the
// daemon's `vesk_user`, `stderr` and `vesk_result` records) turned into
// turns, permission requests, error lines and what the agent reported at
// start. One parser per provider; `parseTranscript` keeps the last few
// parser states so that a growing transcript costs only its new lines.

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
export interface PermissionRequest {
  requestId: string
  toolUseId: string
  toolName: string
  toolInput: unknown
  title: string | null
  description: string | null
}
export interface AgentInfo {
  model: string | null
  permissionMode: string | null
  tools: string[]
  slashCommands: string[]
  skills: string[]
  agents: string[]
  mcpServers: { name: string; status: string }[]
}
export interface UserRecord {
  text: string
  at: number
  linkedNotes: string[]
  files: { name: string; path: string; size: number }[]
}
export interface ParseResult {
  turns: Turn[]
  permissionRequests: PermissionRequest[]
  stderr: string[]
  info: AgentInfo | null
  users: UserRecord[]
}

type Obj = Record<string, any>
const isObj = (v: unknown): v is Obj => !!v && typeof v === 'object' && !Array.isArray(v)
const str = (v: unknown): string | null => (typeof v === 'string' ? v : null)
const strings = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [])

const IGNORED_STDERR = (data: string) =>
  data.includes('No conversation found with session ID:') || data.startsWith('vesk-runas: spawned via fallback [')

/** Tool-result content as text: strings stay, lists join their texts, the rest is JSON. */
export function flattenContent(content: unknown): string {
  if (typeof content === 'string') return content
  if (content == null) return ''
  if (Array.isArray(content))
    return content
      .map((item) => (typeof item === 'string' ? item : isObj(item) && typeof item.text === 'string' ? item.text : JSON.stringify(item)))
      .join('\n')
  return JSON.stringify(content)
}

export function parseLine(line: string): Obj | null {
  if (!line || !line.trim()) return null
  try {
    const v = JSON.parse(line)
    return isObj(v) ? v : null
  } catch {
    return null
  }
}

export function userRecord(v: Obj): UserRecord | null {
  if (v.type !== 'vesk_user' || typeof v.text !== 'string' || typeof v.at !== 'number') return null
  const files = Array.isArray(v.files)
    ? v.files.filter(isObj).map((f) => ({ name: String(f.name ?? ''), path: String(f.path ?? ''), size: Number(f.size ?? 0) }))
    : []
  return { text: v.text, at: v.at, linkedNotes: strings(v.linked_notes), files }
}

const newTurn = (): Turn => ({
  blocks: [], done: false, hidden: false, partial: '', partialThinking: '', thinkingActive: false, result: null, denials: [],
})

/** A parser's state: what it made so far, and the lines it consumed. */
export class TranscriptState {
  turns: Turn[] = []
  requests = new Map<string, PermissionRequest>()
  stderr: string[] = []
  info: AgentInfo | null = null
  users: UserRecord[] = []
  lines: string[] = []
  constructor(readonly provider: string) {}

  current(): Turn {
    const last = this.turns[this.turns.length - 1]
    if (last && !last.done) return last
    const t = newTurn()
    this.turns.push(t)
    return t
  }
  clearPartials(t: Turn) {
    t.partial = ''
    t.partialThinking = ''
    t.thinkingActive = false
  }
  /** Makes the current turn a fresh object, so that views see it change. */
  touch(): Turn {
    const t = this.current()
    const copy = { ...t, blocks: [...t.blocks], denials: [...t.denials] }
    this.turns[this.turns.length - 1] = copy
    return copy
  }
  feed(line: string) {
    this.lines.push(line)
    const v = parseLine(line)
    if (!v) return
    const user = userRecord(v)
    if (user) {
      this.users.push(user)
      this.stderr = []
      return
    }
    if (v.type === 'stderr') {
      const data = str(v.data)
      if (data != null && !IGNORED_STDERR(data)) this.stderr = [...this.stderr, data]
      return
    }
    const kind = this.provider === 'codex' ? 'codex' : this.provider === 'opencode' || this.provider === 'openrouter' ? 'opencode' : 'claude'
    if (kind === 'codex') feedCodex(this, v)
    else if (kind === 'opencode') feedOpenCode(this, v)
    else feedClaude(this, v)
  }
  result(): ParseResult {
    return {
      turns: [...this.turns], permissionRequests: [...this.requests.values()], stderr: this.stderr, info: this.info, users: [...this.users],
    }
  }
  clone(): TranscriptState {
    const s = new TranscriptState(this.provider)
    s.turns = this.turns.map((t) => ({ ...t, blocks: [...t.blocks], denials: [...t.denials] }))
    s.requests = new Map(this.requests)
    s.stderr = [...this.stderr]
    s.info = this.info
    s.users = [...this.users]
    s.lines = [...this.lines]
    return s
  }
}

function infoFrom(v: Obj): AgentInfo {
  const servers = Array.isArray(v.mcp_servers)
    ? v.mcp_servers.flatMap((s: unknown) =>
        typeof s === 'string' ? [{ name: s, status: 'unknown' }] : isObj(s) && typeof s.name === 'string' ? [{ name: s.name, status: str(s.status) ?? 'unknown' }] : [],
      )
    : []
  return {
    model: str(v.model), permissionMode: str(v.permissionMode), tools: strings(v.tools), slashCommands: strings(v.slash_commands),
    skills: strings(v.skills), agents: strings(v.agents), mcpServers: servers,
  }
}

function feedClaude(s: TranscriptState, v: Obj) {
  const req = isObj(v.request) ? v.request : null
  if (v.type === 'control_request' && req?.subtype === 'can_use_tool' && typeof v.request_id === 'string' && typeof req.tool_use_id === 'string') {
    s.requests.set(v.request_id, {
      requestId: v.request_id, toolUseId: req.tool_use_id, toolName: str(req.tool_name) ?? 'tool', toolInput: req.input ?? null,
      title: str(req.title), description: str(req.description),
    })
    return
  }
  if (v.type === 'control_response' && isObj(v.response) && typeof v.response.request_id === 'string') return void s.requests.delete(v.response.request_id)
  if (v.type === 'control_cancel_request' && typeof v.request_id === 'string') return void s.requests.delete(v.request_id)
  if (v.type === 'system' && v.subtype === 'init') {
    s.requests.clear()
    s.info = infoFrom(v)
    const last = s.turns[s.turns.length - 1]
    // A new turn, unless the current one has nothing in it yet.
    if (!last || last.done || last.blocks.length || last.partial || last.partialThinking) {
      if (last && !last.done) last.done = true
      s.turns.push(newTurn())
    }
    return
  }
  if (v.type === 'stream_event' && isObj(v.event) && v.event.type === 'content_block_delta' && isObj(v.event.delta)) {
    const d = v.event.delta
    const t = s.touch()
    if (d.type === 'text_delta' && typeof d.text === 'string') t.partial += d.text
    else if (d.type === 'thinking_delta') {
      t.thinkingActive = true
      if (typeof d.thinking === 'string' && d.thinking) t.partialThinking += d.thinking
    }
    return
  }
  if (v.type === 'assistant' && isObj(v.message) && Array.isArray(v.message.content)) {
    const t = s.touch()
    for (const item of v.message.content) {
      if (!isObj(item)) continue
      if (item.type === 'text' && typeof item.text === 'string') t.blocks.push({ kind: 'text', text: item.text })
      else if (item.type === 'thinking' && typeof item.thinking === 'string' && item.thinking.trim()) t.blocks.push({ kind: 'thinking', text: item.thinking })
      else if (item.type === 'tool_use')
        t.blocks.push({ kind: 'tool_use', tool: { id: String(item.id ?? ''), name: str(item.name) ?? 'tool', input: item.input ?? null } })
    }
    s.clearPartials(t)
    return
  }
  if (v.type === 'user' && isObj(v.message) && Array.isArray(v.message.content)) {
    const items = v.message.content.filter((i: unknown) => isObj(i) && i.type === 'tool_result')
    if (!items.length) return
    const t = s.touch()
    for (const item of items)
      t.blocks.push({ kind: 'tool_result', result: { toolUseId: String(item.tool_use_id ?? ''), text: flattenContent(item.content), isError: item.is_error === true } })
    return
  }
  if (v.type === 'result') {
    const errors = strings(v.errors)
    const t = s.touch()
    s.clearPartials(t)
    t.done = true
    if (errors.some((e) => e.includes('No conversation found with session ID:'))) {
      t.hidden = true
      return
    }
    const subtype = str(v.subtype)
    const text = typeof v.result === 'string' && v.result ? v.result : errors.length ? errors.join('\n') : null
    t.result = {
      isError: v.is_error === true || (subtype !== null && subtype !== 'success'), subtype, text,
      costUsd: typeof v.total_cost_usd === 'number' ? v.total_cost_usd : null,
    }
    if (Array.isArray(v.permission_denials))
      for (const d of v.permission_denials) if (isObj(d)) t.denials.push({ toolName: str(d.tool_name) ?? 'tool', toolInput: d.tool_input ?? null })
  }
}

function firstText(...vals: unknown[]): string {
  for (const v of vals) if (typeof v === 'string' && v) return v
  return ''
}

function feedCodex(s: TranscriptState, v: Obj) {
  if (v.type === 'thread.started') {
    const last = s.turns[s.turns.length - 1]
    if (last && !last.done) last.done = true
    s.turns.push(newTurn())
    return
  }
  if ((v.type === 'item.started' || v.type === 'item.updated' || v.type === 'item.completed') && isObj(v.item)) {
    const item = v.item
    const kind = str(item.item_type) ?? str(item.type) ?? ''
    const text = firstText(item.text, item.message, item.content, item.command)
    const t = s.touch()
    if (v.type !== 'item.completed') {
      if (kind === 'agent_message' && text) t.partial = text
      else if (kind === 'reasoning') {
        t.thinkingActive = true
        if (text) t.partialThinking = text
      }
      return
    }
    if (kind === 'agent_message') {
      if (text) t.blocks.push({ kind: 'text', text })
      t.partial = ''
    } else if (kind === 'reasoning') {
      if (text) t.blocks.push({ kind: 'thinking', text })
      t.partialThinking = ''
      t.thinkingActive = false
    } else if (kind) {
      const id = String(item.id ?? '')
      t.blocks.push({ kind: 'tool_use', tool: { id, name: kind, input: item } })
      const out = item.aggregated_output ?? item.output ?? item.result
      if (out !== undefined)
        t.blocks.push({ kind: 'tool_result', result: { toolUseId: id, text: flattenContent(out), isError: item.status === 'failed' || item.exit_code === 1 } })
    }
    return
  }
  if (v.type === 'turn.completed' || v.type === 'turn.failed') {
    const t = s.touch()
    s.clearPartials(t)
    t.done = true
    const failed = v.type === 'turn.failed'
    t.result = {
      isError: failed, subtype: failed ? 'error' : 'success', text: isObj(v.error) ? str(v.error.message) : null,
      costUsd: isObj(v.usage) && typeof v.usage.total_cost_usd === 'number' ? v.usage.total_cost_usd : null,
    }
    return
  }
  if (v.type === 'error') {
    const t = s.touch()
    s.clearPartials(t)
    t.done = true
    t.result = { isError: true, subtype: 'error', text: str(v.message), costUsd: null }
  }
}

function feedOpenCode(s: TranscriptState, v: Obj) {
  const part = isObj(v.part) ? v.part : {}
  switch (v.type) {
    case 'step_start':
      s.current()
      return
    case 'text':
    case 'reasoning': {
      if (typeof part.text !== 'string' || !part.text) return
      s.touch().blocks.push({ kind: v.type === 'text' ? 'text' : 'thinking', text: part.text })
      return
    }
    case 'tool_use': {
      const state = isObj(part.state) ? part.state : {}
      const id = String(part.id ?? '')
      const t = s.touch()
      t.blocks.push({ kind: 'tool_use', tool: { id, name: str(part.tool) ?? 'tool', input: state.input ?? null } })
      const out = state.output ?? state.error
      if (out !== undefined) t.blocks.push({ kind: 'tool_result', result: { toolUseId: id, text: flattenContent(out), isError: state.status === 'error' } })
      return
    }
    case 'error': {
      const err = isObj(v.error) ? v.error : {}
      const text = (isObj(err.data) ? str(err.data.message) : null) ?? str(err.message) ?? 'OpenCode reported an error'
      s.touch().result = { isError: true, subtype: 'error', text, costUsd: null }
      return
    }
    case 'vesk_result': {
      const t = s.touch()
      const ok = v.success === true
      t.done = true
      s.clearPartials(t)
      t.result = { isError: !ok, subtype: ok ? 'success' : 'error', text: str(v.error) ?? t.result?.text ?? null, costUsd: t.result?.costUsd ?? null }
    }
  }
}

const CACHE_SIZE = 8
const cache: TranscriptState[] = []

function startsWith(lines: readonly string[], prefix: readonly string[]): boolean {
  if (prefix.length > lines.length) return false
  for (let i = 0; i < prefix.length; i++) if (lines[i] !== prefix[i]) return false
  return true
}

/** Parses the lines of a provider's transcript, continuing a cached state when the lines extend it. */
export function parseTranscript(provider: string | null | undefined, lines: readonly string[]): ParseResult {
  const p = provider || 'claude'
  let idx = -1
  let best = -1
  for (let i = 0; i < cache.length; i++) {
    const s = cache[i]
    if (s.provider === p && s.lines.length > best && startsWith(lines, s.lines)) {
      idx = i
      best = s.lines.length
    }
  }
  let state: TranscriptState
  if (idx >= 0) {
    const cached = cache[idx]
    cache.splice(idx, 1)
    // The cached state may be a prefix another caller still extends: continue on a copy.
    state = cached.lines.length === lines.length ? cached : cached.clone()
    if (state !== cached) cache.unshift(cached)
  } else state = new TranscriptState(p)
  for (let i = state.lines.length; i < lines.length; i++) state.feed(lines[i])
  cache.unshift(state)
  cache.length = Math.min(cache.length, CACHE_SIZE)
  return state.result()
}

/** Only for tests. */
export function resetTranscriptCache() {
  cache.length = 0
}
export const transcriptCacheSize = () => cache.length

// ---- Building the conversation ----

export interface LocalMessage { text: string; at: number }
export type Row = { kind: 'user'; user: UserRecord; index: number } | { kind: 'turn'; turn: Turn; index: number }

export function visibleTurn(t: Turn): boolean {
  return !t.hidden && (t.blocks.length > 0 || t.done || !!t.partial || !!t.partialThinking || t.thinkingActive)
}

export function buildRows(users: UserRecord[], turns: Turn[]): Row[] {
  const rows: Row[] = []
  for (let i = 0; i < Math.max(users.length, turns.length); i++) {
    if (users[i]) rows.push({ kind: 'user', user: users[i], index: i })
    const t = turns[i]
    if (t && visibleTurn(t)) rows.push({ kind: 'turn', turn: t, index: i })
  }
  return rows
}

/** Tracks "the done-turn count grew since the last user message" across updates. */
export class ReplyTracker {
  private userCount = 0
  private doneAtUser: number | null = null
  update(users: number, doneTurns: number): boolean {
    if (users > this.userCount) this.doneAtUser = doneTurns
    else if (users < this.userCount) this.doneAtUser = null
    this.userCount = users
    return this.doneAtUser !== null && doneTurns > this.doneAtUser
  }
}

export interface ReplyState { finished: boolean; stoppedWithoutReply: boolean }

export function replyState(
  users: { at: number }[], turns: Turn[], doneGrew: boolean, completion: { exitCode: number | null; at: number } | null,
): ReplyState {
  if (!users.length) return { finished: true, stoppedWithoutReply: false }
  const last = turns[turns.length - 1]
  const byTurns = turns.length >= users.length && !!last?.done
  const byCompletion = !!completion && completion.at >= users[users.length - 1].at
  return { finished: byTurns || doneGrew || byCompletion, stoppedWithoutReply: !byTurns && !doneGrew && byCompletion }
}

export function activityLabel(turns: Turn[]): string {
  const t = turns[turns.length - 1]
  if (!t || t.done) return 'Starting'
  const results = new Set(t.blocks.flatMap((b) => (b.kind === 'tool_result' ? [b.result.toolUseId] : [])))
  for (let i = t.blocks.length - 1; i >= 0; i--) {
    const b = t.blocks[i]
    if (b.kind === 'tool_use' && !results.has(b.tool.id)) return `Running ${b.tool.name}`
  }
  if (t.partial) return 'Writing reply'
  if (t.partialThinking || t.thinkingActive) return 'Thinking'
  return 'Working'
}

export function elapsedLabel(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000))
  return s >= 60 ? `${Math.floor(s / 60)}m ${s % 60}s` : `${s}s`
}

/** The collapsed summary of a turn's steps, or null when it has none. */
export function stepsSummary(t: Turn): string | null {
  const thinking = t.blocks.filter((b) => b.kind === 'thinking').length
  const tools = t.blocks.flatMap((b) => (b.kind === 'tool_use' ? [b.tool.name] : []))
  const steps = thinking + tools.length + (t.thinkingActive || t.partialThinking ? 1 : 0)
  if (!steps) return null
  let text = `${steps} ${steps === 1 ? 'step' : 'steps'}`
  const names = [...new Set(tools)]
  if (names.length) text += ' · ' + names.slice(0, 3).join(', ') + (names.length > 3 ? `, +${names.length - 3}` : '')
  return text
}

export function toolInputPreview(input: unknown): string {
  const text = JSON.stringify(input ?? null) ?? ''
  return text.length > 80 ? text.slice(0, 80) + '…' : text
}

export interface Question { question: string; header: string | null; multiSelect: boolean; options: { label: string; description: string | null }[] }

/** The valid questions of an AskUserQuestion input. */
export function questionsOf(input: unknown): Question[] {
  if (!isObj(input) || !Array.isArray(input.questions)) return []
  return input.questions.flatMap((q: unknown) => {
    if (!isObj(q) || typeof q.question !== 'string' || !q.question) return []
    const options = Array.isArray(q.options)
      ? q.options.flatMap((o: unknown) => (isObj(o) && typeof o.label === 'string' && o.label ? [{ label: o.label, description: str(o.description) }] : []))
      : []
    if (!options.length) return []
    return [{ question: q.question, header: str(q.header), multiSelect: q.multiSelect === true, options }]
  })
}

export function answerText(chosen: string[], other: string): string {
  const parts = [...chosen]
  if (other.trim()) parts.push(other.trim())
  return parts.join(', ')
}
