// The session list's rows: type, keys for search and sort, and the filters.
import { toRaw } from 'vue'
import type { Project, SessionInfo } from '../../stores/types'

export const ALL = '__all__'
export type SortKey = 'created' | 'active' | 'name'
export type SessionType = 'terminal' | 'agent' | 'chat' | 'team-leader' | 'team-worker' | 'adopted'

export const SESSION_TYPES: { id: SessionType; label: string }[] = [
  { id: 'terminal', label: 'Terminal' }, { id: 'agent', label: 'Agent' }, { id: 'chat', label: 'Chat' },
  { id: 'team-leader', label: 'Team leader' }, { id: 'team-worker', label: 'Team worker' }, { id: 'adopted', label: 'Adopted' },
]

export interface SessionRow {
  session: SessionInfo
  type: SessionType
  typeLabel: string
  teamName: string | null
  projectRoot: string
  projectName: string | null
  createdAtMs: number
  lastActiveMs: number
  nameKey: string
  searchKey: string
}

export function sessionType(s: SessionInfo, chatSessionIds: Set<string> = new Set()): SessionType {
  if (chatSessionIds.has(s.id)) return 'chat'
  if (s.is_team_leader) return 'team-leader'
  if (s.team_id) return 'team-worker'
  if (s.mode === 'adopted') return 'adopted'
  if (s.mode === 'sdk') return 'agent'
  return 'terminal'
}

const parse = (t?: string) => {
  const v = t ? Date.parse(t) : NaN
  return Number.isFinite(v) ? v : 0
}

/** Team name by the session id of its leader and of each of its workers. */
export function teamNames(teams: { name: string; leader_session_id?: string | null; worker_session_ids?: string[] }[]): Map<string, string> {
  const out = new Map<string, string>()
  for (const t of teams) {
    if (t.leader_session_id) out.set(t.leader_session_id, t.name)
    for (const id of t.worker_session_ids ?? []) out.set(id, t.name)
  }
  return out
}

// A session's fields are read from the object itself, not through its
// reactive proxy: the store replaces a session that changes, so the list
// (which is tracked) changes with it, and a thousand rows' dozen reads each
// through the proxy are a good part of the list's first drawing.
// A session's row is kept while the session object (the store replaces a
// session that changes) and what the row reads beside it stay the same: a
// refresh of a list mostly holds the sessions it had, and their rows' keys
// (dates parsed, search text joined) were a long task made again for all.
const rowsOf = new WeakMap<SessionInfo, SessionRow>()

export function sessionRows(list: SessionInfo[], projects: Project[], chatSessionIds?: Set<string>, teams: Map<string, string> = new Map()): SessionRow[] {
  const byRoot = new Map<string, Project>()
  for (const p of projects) if (!byRoot.has(p.working_dir)) byRoot.set(p.working_dir, p)
  return list.map((session) => {
    const s = toRaw(session)
    const type = sessionType(s, chatSessionIds)
    const teamName = teams.get(s.id) ?? null
    const projectRoot = s.project_root || s.working_dir || ''
    const project = byRoot.get(projectRoot)
    const projectName = project ? project.display_name || project.name : null
    const kept = rowsOf.get(s)
    if (kept && kept.session === session && kept.type === type && kept.teamName === teamName && kept.projectName === projectName) return kept
    const typeLabel = SESSION_TYPES.find((t) => t.id === type)!.label
    const row: SessionRow = {
      session, type, typeLabel, teamName, projectRoot, projectName,
      createdAtMs: parse(s.created_at), lastActiveMs: parse(s.last_active), nameKey: (s.name || s.id).toLowerCase(),
      searchKey: [s.name ?? '', s.working_dir ?? '', s.id, s.model ?? '', typeLabel, teamName ?? ''].join('\n').toLowerCase(),
    }
    rowsOf.set(s, row)
    return row
  })
}

export interface RowFilter {
  project: string | null
  type: string
  tag: string | null
  search: string
  sort: SortKey
  reverse: boolean
}

export function filterRows(rows: SessionRow[], f: RowFilter): SessionRow[] {
  const q = f.search.trim().toLowerCase()
  const out = rows.filter(
    (r) =>
      (f.project === null || r.projectRoot === f.project) &&
      (f.type === ALL || r.type === f.type) &&
      (!f.tag || (r.session.tags ?? []).includes(f.tag)) &&
      (!q || r.searchKey.includes(q)),
  )
  const cmp = (a: SessionRow, b: SessionRow) =>
    f.sort === 'name' ? a.nameKey.localeCompare(b.nameKey) : f.sort === 'active' ? a.lastActiveMs - b.lastActiveMs : a.createdAtMs - b.createdAtMs
  return out.sort((a, b) => (f.reverse ? -cmp(a, b) : cmp(a, b)))
}
