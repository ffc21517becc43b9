// Deletion marks of connection profiles (name -> deletion time, ms), so that
// a profile deleted here is also deleted on the other devices at their next
// merge. Kept by the connection store; read and merged by the sync.
export const TOMBSTONES_KEY = 'vesksync.profile-deletions'

export type Tombstones = Record<string, number>

/** Only entries with a non-empty name and a finite time of at least 0; anything else reads as empty. */
export function cleanTombstones(raw: unknown): Tombstones {
  const out: Tombstones = {}
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return out
  for (const [name, at] of Object.entries(raw))
    if (name && typeof at === 'number' && Number.isFinite(at) && at >= 0) out[name] = at
  return out
}

export function readTombstones(): Tombstones {
  try {
    return cleanTombstones(JSON.parse(localStorage.getItem(TOMBSTONES_KEY) ?? 'null'))
  } catch {
    return {}
  }
}

export function writeTombstones(marks: Tombstones) {
  try {
    localStorage.setItem(TOMBSTONES_KEY, JSON.stringify(cleanTombstones(marks)))
  } catch {
    /* kept for this page only */
  }
}

/** A deletion now; an earlier-stored later time stays. */
export function markDeleted(name: string, now = Date.now()) {
  const marks = readTombstones()
  marks[name] = Math.max(marks[name] ?? 0, now)
  writeTombstones(marks)
}

export function clearTombstone(name: string) {
  const marks = readTombstones()
  if (!(name in marks)) return
  delete marks[name]
  writeTombstones(marks)
}
