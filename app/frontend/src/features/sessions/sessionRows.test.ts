import { describe, expect, it } from 'vitest'
import { toRaw } from 'vue'
import { filterRows, sessionRows, sessionType, teamNames, ALL, type RowFilter } from './sessionRows'
import type { SessionInfo } from '../../stores/types'

const s = (id: string, extra: Partial<SessionInfo> = {}): SessionInfo => ({ id, mode: 'pty', ...extra })
const list = [
  s('1', { name: 'Beta', working_dir: '/w/a', created_at: '2026-01-01T00:00:00Z', last_active: '2026-01-03T00:00:00Z', tags: ['x'] }),
  s('2', { name: 'alpha', working_dir: '/w/b', created_at: '2026-01-02T00:00:00Z', last_active: '2026-01-01T00:00:00Z', mode: 'sdk' }),
  s('3', { name: 'Gamma', working_dir: '/w/a', created_at: 'garbage', last_active: '2026-01-02T00:00:00Z', tags: ['x', 'y'] }),
]
const base: RowFilter = { project: null, type: ALL, tag: null, search: '', sort: 'active', reverse: false }
const ids = (f: Partial<RowFilter>) => filterRows(sessionRows(list, []), { ...base, ...f }).map((r) => r.session.id)

describe('session list rows', () => {
  it.each<[Partial<RowFilter>, string[]]>([
    [{}, ['2', '3', '1']],
    [{ reverse: true }, ['1', '3', '2']],
    [{ sort: 'name' }, ['2', '1', '3']],
    [{ sort: 'created' }, ['3', '1', '2']],
    [{ tag: 'y' }, ['3']],
    [{ type: 'agent' }, ['2']],
    [{ search: '  /W/A ' }, ['3', '1']],
    [{ project: '/w/b' }, ['2']],
  ])('%j gives %j', (f, want) => expect(ids(f)).toEqual(want))

  it.each<[Partial<SessionInfo>, string]>([
    [{ is_team_leader: true, team_id: 't' }, 'team-leader'],
    [{ team_id: 't' }, 'team-worker'],
    [{ mode: 'adopted' }, 'adopted'],
    [{ mode: 'sdk' }, 'agent'],
    [{}, 'terminal'],
  ])('a session %j is of type %s', (extra, want) => expect(sessionType(s('z', extra))).toBe(want))

  it('a session that backs a chat is of type chat', () => expect(sessionType(s('c'), new Set(['c']))).toBe('chat'))

  it('leaders and workers carry their team\'s name, which the search finds', () => {
    const names = teamNames([{ name: 'Crew', leader_session_id: '1', worker_session_ids: ['3'] }, { name: 'Solo', leader_session_id: null, worker_session_ids: [] }])
    const rows = sessionRows(list, [], new Set(), names)
    expect(rows.map((r) => r.teamName)).toEqual(['Crew', null, 'Crew'])
    expect(filterRows(rows, { ...base, search: 'crew' }).map((r) => r.session.id)).toEqual(['3', '1'])
  })

  // A refresh mostly holds the sessions the list had: their rows are kept,
  // and a row is made again when its session or what it reads beside it changes.
  const project = { id: 'p', name: 'Proj', working_dir: '/w/a' } as never
  it.each([
    ['nothing', () => sessionRows(list, [])],
    ['a session replaced', () => sessionRows([{ ...list[0], name: 'Beta 2' }, ...list.slice(1)], [])],
    ['its chat', () => sessionRows(list, [], new Set(['1']))],
    ['its team', () => sessionRows(list, [], new Set(), teamNames([{ name: 'Crew', leader_session_id: '1' }]))],
    ['its project', () => sessionRows(list, [project])],
  ])('with %s changed, only the rows that read it are made again', (what, again) => {
    const first = sessionRows(list, [])
    const next = again()
    expect(next.map((r, i) => r === first[i])).toEqual(what === 'nothing' ? [true, true, true] : what === 'its project' ? [false, true, false] : [false, true, true])
    expect(next.map((r) => [r.type, r.teamName, r.projectName, r.searchKey.split('\n')[0]])).toEqual(next.map((r) => {
      const fresh = sessionRows([{ ...toRaw(r.session) }], what === 'its project' ? [project] : [], new Set(what === 'its chat' ? ['1'] : []), what === 'its team' ? teamNames([{ name: 'Crew', leader_session_id: '1' }]) : new Map())[0]
      return [fresh.type, fresh.teamName, fresh.projectName, fresh.searchKey.split('\n')[0]]
    }))
  })
})

