// A list the daemon sends again whole (a refresh) mostly holds the records
// the page has already: keeping those objects, and the list itself when
// nothing changed, lets views of a thousand rows draw again only what did.
import { toRaw } from 'vue'

const same = (a: unknown, b: unknown) => a === b || JSON.stringify(a) === JSON.stringify(b)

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
