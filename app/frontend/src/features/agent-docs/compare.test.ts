import { describe, expect, it } from 'vitest'
import { DRAFT_MARK, MIDDLE_MARK, NODE_MARK, diffHeader, sideBySide, threeWayMerge } from './compare'

describe('three-way merge', () => {
  const cases: { name: string; base: string; ours: string; theirs: string; text: string; conflicts: number }[] = [
    { name: 'equal sides give ours', base: 'a', ours: 'x\ny', theirs: 'x\ny', text: 'x\ny', conflicts: 0 },
    { name: 'a line added on top and one at the end', base: 'a\nb\nc', ours: 'top\na\nb\nc', theirs: 'a\nb\nc\nend',
      text: 'top\na\nb\nc\nend', conflicts: 0 },
    { name: 'only the node changed', base: 'a\nb', ours: 'a\nb', theirs: 'a\nB', text: 'a\nB', conflicts: 0 },
    { name: 'only the draft changed', base: 'a\nb', ours: 'A\nb', theirs: 'a\nb', text: 'A\nb', conflicts: 0 },
    { name: 'both changed one line the same way', base: 'a\nb\nc', ours: 'a\nX\nc\nd', theirs: 'a\nX\nc', text: 'a\nX\nc\nd', conflicts: 0 },
    { name: 'both changed the same line', base: 'a\nb\nc', ours: 'a\nmine\nc', theirs: 'a\nnode\nc',
      text: ['a', DRAFT_MARK, 'mine', MIDDLE_MARK, 'node', NODE_MARK, 'c'].join('\n'), conflicts: 1 },
    { name: 'no saved base: both added different text', base: '', ours: 'one', theirs: 'two',
      text: [DRAFT_MARK, 'one', MIDDLE_MARK, 'two', NODE_MARK].join('\n'), conflicts: 1 },
    { name: 'line ends of the node read as LF', base: 'a\nb', ours: 'a\nb\nc', theirs: 'a\r\nb', text: 'a\nb\nc', conflicts: 0 },
  ]
  it.each(cases)('$name', ({ base, ours, theirs, text, conflicts }) => {
    expect(threeWayMerge(base, ours, theirs)).toEqual({ text, conflicts })
  })

  it('texts too big for the table give one conflict block', () => {
    const big = Array.from({ length: 2001 }, (_, i) => `l${i}`).join('\n')
    const r = threeWayMerge(big, `${big}\nmine`, `${big}\nnode`)
    expect(r.conflicts).toBe(1)
    expect(r.text.startsWith(`${DRAFT_MARK}\nl0`)).toBe(true)
    expect(r.text.endsWith(`node\n${NODE_MARK}`)).toBe(true)
  })
})

describe('side-by-side diff', () => {
  it('pairs removed and added runs as changed rows and numbers each side', () => {
    const d = sideBySide('a\nb\nc\nd', 'a\nB\nc\nd\ne')
    expect(d.rows.map((r) => r.kind)).toEqual(['unchanged', 'changed', 'unchanged', 'unchanged', 'added'])
    expect(d.rows[4]).toMatchObject({ left: null, right: 'e', leftNo: null, rightNo: 5 })
    expect(diffHeader(d)).toBe(' - 0 removed  + 1 added  ~ 1 changed ')
  })
  it('reads CR LF and lone CR as line ends; empty texts have no rows', () => {
    expect(sideBySide('a\r\nb\rc', 'a\nb\nc').rows.every((r) => r.kind === 'unchanged')).toBe(true)
    expect(sideBySide('', '').rows).toEqual([])
  })
  it('two files of 3,000 lines compare by position', () => {
    const left = Array.from({ length: 3000 }, (_, i) => `x${i}`)
    const right = ['new', ...left.slice(0, 2999)]
    const d = sideBySide(left.join('\n'), right.join('\n'))
    // By position every line differs; a subsequence diff would find one added and one removed.
    expect(d.changed).toBe(3000)
    expect(d.rows).toHaveLength(3000)
  })
})

import { applyEverythingSummary, nodeRows } from './rollout'

describe('rollout rows', () => {
  const cluster = { node_id: 'me', display_name: 'alpha', peers: [{ id: 'p1234567890', connected: false }, { id: 'p2', display_name: 'beta' }] }
  it('the user scope lists the connected node and every peer', () => {
    expect(nodeRows({ kind: 'user' }, cluster as any, null)).toEqual([
      { key: 'local', nodeId: null, name: 'alpha', online: true },
      { key: 'p1234567890', nodeId: 'p1234567890', name: 'p1234567', online: false },
      { key: 'p2', nodeId: 'p2', name: 'beta', online: true },
    ])
  })
  it('a project lists its own node; without cluster information one row', () => {
    expect(nodeRows({ kind: 'project', project_id: 'x' }, cluster as any, 'p2').map((r) => r.name)).toEqual(['beta'])
    expect(nodeRows({ kind: 'project', project_id: 'x' }, cluster as any, 'me')[0].nodeId).toBeNull()
    expect(nodeRows({ kind: 'user' }, null, null)).toEqual([{ key: 'local', nodeId: null, name: 'This node', online: true }])
  })
  it.each([
    [3, 1, 2, 'Applied 3 file(s); 1 write or node operation(s) failed'],
    [3, 0, 2, 'Applied 3 file(s) across 2 node(s)'],
    [0, 0, 2, 'No enabled instruction files or tracked assets to apply'],
  ])('summary %#', (w, f, n, text) => expect(applyEverythingSummary(w, f, n)).toBe(text))
})
