// What each team member is doing, read from its agent output: working (and
// on what), blocked on denied tools, failed, ended, idle or unknown; the
// diagnostics the team page lists; and which members a page shows.
import { parseTranscript, type Turn } from '../agents/transcript'
import { agentOfLeader, agentOfWorker, hasManagedLeader, NIL_UUID, type Team, type TeamChatMessage } from './teams'

export type MemberState = 'working' | 'blocked' | 'failed' | 'ended' | 'idle' | 'unknown'
export interface Member { sessionId: string; label: string; leader: boolean }
export interface MemberActivity {
  sessionId: string
  state: MemberState
  label: string | null
  denials: string[]
  stderr: string[]
  exitCode: number | null
  error: string | null
  turns: number
  elapsed: number
}

export const STATE_TEXT: Record<MemberState, string> = {
  working: 'Working', blocked: 'Needs approval', failed: 'Error', ended: 'Stopped', idle: 'Idle', unknown: 'Waiting',
}

/**
 * A member's name: its session's name while the session is listed, else the
 * name the daemon gave it ("<team> · leader", "<team> · <worker>"), so a
 * member whose session ended is never shown by its id.
 */
export function memberName(t: Team, id: string, sessionName: (id: string) => string | undefined): string {
  const known = sessionName(id)
  if (known) return known
  if (id === t.leader_session_id) return `${t.name} · leader`
  const worker = t.worker_meta?.[id]?.name || t.worker_roles?.[id]
  return worker ? `${t.name} · ${worker}` : id.slice(0, 8)
}

export function membersOf(t: Team, sessionName: (id: string) => string): Member[] {
  const out: Member[] = []
  if (hasManagedLeader(t)) out.push({ sessionId: t.leader_session_id!, label: 'Leader', leader: true })
  for (const w of t.worker_session_ids) out.push({ sessionId: w, label: sessionName(w), leader: false })
  return out
}

export function providerOf(t: Team, m: Member): string {
  const kind = (m.leader ? agentOfLeader(t) : agentOfWorker(t, m.sessionId)).kind
  return ['claude', 'codex', 'open_code', 'open_router'].includes(kind) ? kind : 'claude'
}

export function workingLabel(turn: Turn): string {
  const open = new Map<string, string>()
  for (const b of turn.blocks) {
    if (b.kind === 'tool_use') {
      open.delete(b.tool.id)
      open.set(b.tool.id, b.tool.name)
    } else if (b.kind === 'tool_result') open.delete(b.result.toolUseId)
  }
  if (open.size) return `Running ${[...open.values()].pop()}`
  if (turn.partial) return 'Writing reply'
  if (turn.partialThinking || turn.thinkingActive) return 'Thinking'
  return 'Working'
}

const time = (s: string | null | undefined) => {
  const n = s ? Date.parse(s) : NaN
  return Number.isFinite(n) ? n : null
}

/** When the member's current stretch of work began: its start, or the last message sent to it. */
export function referenceTime(t: Team, m: Member, messages: TeamChatMessage[]): number | null {
  let ref = m.leader ? time(t.created_at) : time(t.worker_meta?.[m.sessionId]?.started_at) ?? time(t.created_at)
  for (const msg of messages) {
    if (msg.from_session_id === m.sessionId) continue
    if (msg.to_session_id !== null && msg.to_session_id !== m.sessionId) continue
    const at = time(msg.sent_at)
    if (at !== null && (ref === null || at > ref)) ref = at
  }
  return ref
}

/** A session's output chunks as the lines the parser reads. */
export function outputLines(chunks: readonly string[] | undefined): string[] {
  if (!chunks?.length) return []
  return chunks.join('').split(/\r?\n/).filter((l) => l.length > 0)
}

export interface ActivityInput {
  team: Team
  member: Member
  lines: readonly string[]
  exists: boolean
  exitCode: number | null
  messages: TeamChatMessage[]
  firstSeenWorking: number | null
  now: number
}

export function memberActivity(i: ActivityInput): MemberActivity {
  const parsed = parseTranscript(providerOf(i.team, i.member), i.lines)
  const last = parsed.turns[parsed.turns.length - 1]
  const working = !!last && !last.done && i.exists
  const denials = last && last.done && !working ? last.denials.map((d) => d.toolName) : []
  let error: string | null = null
  if (!working && last?.result?.isError) error = last.result.text?.trim() || last.result.subtype || 'The agent stopped without a reply.'
  const hasOutput = i.lines.length > 0
  let state: MemberState
  if (working) state = 'working'
  else if (!i.exists && !hasOutput) state = 'unknown'
  else if (!i.exists) state = 'ended'
  else if (denials.length) state = 'blocked'
  else if (error) state = 'failed'
  else if (parsed.turns.length) state = 'idle'
  else state = 'unknown'
  const ref = referenceTime(i.team, i.member, i.messages) ?? i.firstSeenWorking
  return {
    sessionId: i.member.sessionId,
    state,
    label: working ? workingLabel(last!) : null,
    denials,
    stderr: parsed.stderr,
    exitCode: i.exists ? null : i.exitCode,
    error,
    turns: parsed.turns.filter((t) => t.done).length,
    elapsed: ref === null ? 0 : Math.max(0, Math.floor((i.now - ref) / 1000)),
  }
}

export interface Diagnostic { member: string; kind: 'blocked' | 'error' | 'exit' | 'stderr'; summary: string; detail?: string }

export function diagnosticsOf(members: Member[], activities: Record<string, MemberActivity>): Diagnostic[] {
  const out: Diagnostic[] = []
  for (const m of members) {
    const a = activities[m.sessionId]
    if (!a) continue
    if (a.denials.length)
      out.push({ member: m.label, kind: 'blocked', summary: `Needs approval for ${a.denials.join(', ')}`, detail: 'Open the session to approve the tool, or restart the turn with a broader permission mode.' })
    if (a.error) out.push({ member: m.label, kind: 'error', summary: a.error })
    if (a.exitCode !== null) out.push({ member: m.label, kind: 'exit', summary: `Agent process exited with code ${a.exitCode}` })
    if (a.stderr.length)
      out.push({ member: m.label, kind: 'stderr', summary: `${a.stderr.length} stderr ${a.stderr.length === 1 ? 'line' : 'lines'}`, detail: a.stderr.slice(-3).join('\n') })
  }
  return out
}

export function elapsedText(s: number): string {
  return s < 60 ? `${s}s` : `${Math.floor(s / 60)}m ${s % 60}s`
}

/** A chat target that is no longer valid falls back to the leader, the first worker, or everyone. */
export function validTarget(target: string, t: Team): string {
  const leader = hasManagedLeader(t)
  const ok = target === '__leader__' ? leader : target === '__broadcast__' ? t.worker_session_ids.length > 0 : t.worker_session_ids.includes(target)
  if (ok) return target
  return leader ? '__leader__' : t.worker_session_ids[0] ?? '__broadcast__'
}

export const isUserMessage = (m: TeamChatMessage) => m.from_session_id === NIL_UUID
