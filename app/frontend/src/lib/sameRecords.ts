// A list the daemon sends again whole (a refresh) mostly holds the records
// the page has already: keeping those objects, and the list itself when
// nothing changed, lets views of a thousand rows draw again only what did.
import { toRaw } from 'vue'

// The same values, as JSON would write them (a missing field and an
// undefined one alike), compared without writing them: a thousand records
// written out twice were a long task of their own.
function same(a: unknown, b: unknown): boolean {
  if (a === b) return true
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false
  if (Array.isArray(a) !== Array.isArray(b)) return false
  if (Array.isArray(a)) {
    const y = b as unknown[]
    if (a.length !== y.length) return false
    for (let i = 0; i < a.length; i++) if (!same(a[i] ?? null, y[i] ?? null)) return false
    return true
  }
  const x = a as Record<string, unknown>, y = b as Record<string, unknown>
  let n = 0
  for (const k in x) {
    if (x[k] === undefined) continue
    n++
    if (!same(x[k], y[k])) return false
  }
  for (const k in y) if (y[k] !== undefined) n--
  return n === 0
}

/** `next` with each record equal to one of `old` (by `id`) replaced by the
 *  old object; `old` itself when every record, their order and the length
 *  are the same. */
export function keepUnchanged<T extends { id: string }>(next: T[], old: readonly T[]): T[] {
  const raw = toRaw(old) as readonly T[]
  const before = new Map(raw.map((r) => [r.id, r]))
  let unchanged = next.length === raw.length
  const out = next.map((r, i) => {
    const o = before.get(r.id)
    const kept = o !== undefined && same(toRaw(o), r) ? o : r
    if (kept !== raw[i]) unchanged = false
    return kept
  })
  return unchanged ? (old as T[]) : out
}

/** `old` when `next` holds the same elements in the same order, else
 *  `next`: a computed list made again by a change that did not touch it (a
 *  refresh of another list it reads) stays the one its readers have, so
 *  nothing made of it is made again. */
export function sameOrNext<T>(next: T[], old: T[] | undefined): T[] {
  if (!old || old.length !== next.length) return next
  for (let i = 0; i < next.length; i++) if (old[i] !== next[i]) return next
  return old
}
