// The page's side-by-side diff and its three-way line merge. Both build a
// longest-common-subsequence table, capped so two big files cannot freeze
// the page: above the cap the diff pairs lines by position and the merge
// gives one conflict block.
export const MAX_TABLE_CELLS = 4_000_000

export const DRAFT_MARK = '<<<<<<< Vesk draft'
export const MIDDLE_MARK = '======='
export const NODE_MARK = '>>>>>>> Node version'

export type RowKind = 'unchanged' | 'changed' | 'removed' | 'added'
export interface DiffRow {
  kind: RowKind
  left: string | null
  right: string | null
  leftNo: number | null
  rightNo: number | null
}
export interface Diff {
  rows: DiffRow[]
  removed: number
  added: number
  changed: number
}

const diffLines = (text: string) => (text === '' ? [] : text.replace(/\r\n?/g, '\n').split('\n'))
const mergeLines = (text: string) => (text === '' ? [] : text.replace(/\r\n/g, '\n').split('\n'))

type Op = { op: 'same' | 'del' | 'ins'; line: string }

// The edit script from a to b; on a tie the line of a is removed first.
function lcsOps(a: string[], b: string[]): Op[] {
  const w = b.length + 1
  const t = new Uint32Array((a.length + 1) * w)
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      t[i * w + j] = a[i] === b[j] ? t[(i + 1) * w + j + 1] + 1 : Math.max(t[(i + 1) * w + j], t[i * w + j + 1])
    }
  }
  const ops: Op[] = []
  let i = 0
  let j = 0
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      ops.push({ op: 'same', line: a[i] })
      i++
      j++
    } else if (t[(i + 1) * w + j] >= t[i * w + j + 1]) ops.push({ op: 'del', line: a[i++] })
    else ops.push({ op: 'ins', line: b[j++] })
  }
  while (i < a.length) ops.push({ op: 'del', line: a[i++] })
  while (j < b.length) ops.push({ op: 'ins', line: b[j++] })
  return ops
}

function positionalOps(a: string[], b: string[]): Op[] {
  const ops: Op[] = []
  const n = Math.min(a.length, b.length)
  for (let i = 0; i < n; i++) {
    if (a[i] === b[i]) ops.push({ op: 'same', line: a[i] })
    else ops.push({ op: 'del', line: a[i] }, { op: 'ins', line: b[i] })
  }
  for (let i = n; i < a.length; i++) ops.push({ op: 'del', line: a[i] })
  for (let i = n; i < b.length; i++) ops.push({ op: 'ins', line: b[i] })
  return ops
}

export function sideBySide(leftText: string, rightText: string): Diff {
  const a = diffLines(leftText)
  const b = diffLines(rightText)
  const ops = a.length * b.length <= MAX_TABLE_CELLS ? lcsOps(a, b) : positionalOps(a, b)
  const diff: Diff = { rows: [], removed: 0, added: 0, changed: 0 }
  let leftNo = 0
  let rightNo = 0
  let dels: string[] = []
  let ins: string[] = []
  const flush = () => {
    const pairs = Math.min(dels.length, ins.length)
    for (let k = 0; k < Math.max(dels.length, ins.length); k++) {
      if (k < pairs) {
        diff.rows.push({ kind: 'changed', left: dels[k], right: ins[k], leftNo: ++leftNo, rightNo: ++rightNo })
        diff.changed++
      } else if (k < dels.length) {
        diff.rows.push({ kind: 'removed', left: dels[k], right: null, leftNo: ++leftNo, rightNo: null })
        diff.removed++
      } else {
        diff.rows.push({ kind: 'added', left: null, right: ins[k], leftNo: null, rightNo: ++rightNo })
        diff.added++
      }
    }
    dels = []
    ins = []
  }
  for (const o of ops) {
    if (o.op === 'del') dels.push(o.line)
    else if (o.op === 'ins') ins.push(o.line)
    else {
      flush()
      diff.rows.push({ kind: 'unchanged', left: o.line, right: o.line, leftNo: ++leftNo, rightNo: ++rightNo })
    }
  }
  flush()
  return diff
}

export const ROW_MARKS: Record<RowKind, string> = { changed: '~', removed: '-', added: '+', unchanged: ' ' }
export const ROW_LABELS: Record<RowKind, string> = {
  changed: 'Changed line', removed: 'Removed line', added: 'Added line', unchanged: 'Unchanged line',
}

export function diffHeader(d: Diff): string {
  return ` - ${d.removed} removed  + ${d.added} added  ~ ${d.changed} changed `
}

// A hunk replaces base[start, end) with lines.
interface Hunk { start: number; end: number; lines: string[] }

function hunks(base: string[], other: string[]): Hunk[] {
  const out: Hunk[] = []
  let i = 0
  let cur: Hunk | null = null
  for (const o of lcsOps(base, other)) {
    if (o.op === 'same') {
      if (cur) out.push(cur)
      cur = null
      i++
      continue
    }
    cur ??= { start: i, end: i, lines: [] }
    if (o.op === 'del') cur.end = ++i
    else cur.lines.push(o.line)
  }
  if (cur) out.push(cur)
  return out
}

// One side's text for base[start, end) with its hunks in that region applied.
function region(base: string[], start: number, end: number, side: Hunk[]): string[] {
  const out: string[] = []
  let at = start
  for (const h of side) {
    out.push(...base.slice(at, h.start), ...h.lines)
    at = h.end
  }
  out.push(...base.slice(at, end))
  return out
}

export interface Merge { text: string; conflicts: number }

export function threeWayMerge(baseText: string, ours: string, theirs: string): Merge {
  if (ours === theirs) return { text: ours, conflicts: 0 }
  const base = mergeLines(baseText)
  const o = mergeLines(ours)
  const t = mergeLines(theirs)
  const conflictOf = (a: string[], b: string[]) => [DRAFT_MARK, ...a, MIDDLE_MARK, ...b, NODE_MARK]
  if (base.length * o.length > MAX_TABLE_CELLS || base.length * t.length > MAX_TABLE_CELLS) {
    return { text: conflictOf(o, t).join('\n'), conflicts: 1 }
  }
  const ho = hunks(base, o)
  const ht = hunks(base, t)
  const out: string[] = []
  let conflicts = 0
  let pos = 0
  let i = 0
  let j = 0
  while (i < ho.length || j < ht.length) {
    const a = ho[i]
    const b = ht[j]
    // A hunk that ends before the other side's next one starts is taken alone.
    if (a && (!b || a.end < b.start)) {
      out.push(...base.slice(pos, a.start), ...a.lines)
      pos = a.end
      i++
      continue
    }
    if (b && (!a || b.end < a.start)) {
      out.push(...base.slice(pos, b.start), ...b.lines)
      pos = b.end
      j++
      continue
    }
    const start = Math.min(a.start, b.start)
    let end = start
    const mine: Hunk[] = []
    const yours: Hunk[] = []
    for (let grew = true; grew; ) {
      grew = false
      while (i < ho.length && ho[i].start <= end) {
        end = Math.max(end, ho[i].end)
        mine.push(ho[i++])
        grew = true
      }
      while (j < ht.length && ht[j].start <= end) {
        end = Math.max(end, ht[j].end)
        yours.push(ht[j++])
        grew = true
      }
    }
    out.push(...base.slice(pos, start))
    const mineText = region(base, start, end, mine)
    const yourText = region(base, start, end, yours)
    if (!yours.length || mineText.join('\n') === yourText.join('\n')) out.push(...mineText)
    else if (!mine.length) out.push(...yourText)
    else {
      out.push(...conflictOf(mineText, yourText))
      conflicts++
    }
    pos = end
  }
  out.push(...base.slice(pos))
  return { text: out.join('\n'), conflicts }
}
