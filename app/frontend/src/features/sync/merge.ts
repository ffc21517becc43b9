// Merging a downloaded payload with this device's state: profiles by name,
// newer `updated_at` wins (a tie keeps the local one); a deletion mark at
// least as new as a profile removes it, an older one is dropped.
import type { ConnectionProfile } from '../../stores/types'
import type { Tombstones } from './tombstones'

const stamp = (p: ConnectionProfile) => (typeof p.updated_at === 'number' && Number.isFinite(p.updated_at) ? p.updated_at : 0)

export function mergeProfiles(local: ConnectionProfile[], remote: ConnectionProfile[]): ConnectionProfile[] {
  const out: ConnectionProfile[] = []
  const at = new Map<string, number>()
  for (const p of [...local, ...remote]) {
    const i = at.get(p.name)
    if (i === undefined) {
      at.set(p.name, out.length)
      out.push(p)
    } else if (stamp(p) > stamp(out[i])) out[i] = p
  }
  return out
}

export function mergeTombstones(local: Tombstones, remote: Tombstones): Tombstones {
  const out: Tombstones = { ...local }
  for (const [name, t] of Object.entries(remote)) out[name] = Math.max(out[name] ?? t, t)
  return out
}

/** Removes the profiles deleted after their last save; drops the marks of profiles saved after. */
export function settleDeletions(profiles: ConnectionProfile[], marks: Tombstones) {
  const kept: ConnectionProfile[] = []
  const left: Tombstones = { ...marks }
  for (const p of profiles) {
    const t = left[p.name]
    if (t === undefined) kept.push(p)
    else if (t >= stamp(p)) continue
    else {
      delete left[p.name]
      kept.push(p)
    }
  }
  return { profiles: kept, tombstones: left }
}

/** The profiles of a payload that can be saved: objects with a non-empty text name. */
export function payloadProfiles(raw: unknown): ConnectionProfile[] {
  if (!Array.isArray(raw)) return []
  return raw.filter((p): p is ConnectionProfile => !!p && typeof p === 'object' && typeof p.name === 'string' && p.name !== '')
}

type Settings = Record<string, string>

/** The settings a payload's snapshot leaves when taken whole: its values as text; a null entry keeps the local value. */
export function takenSettings(local: Settings, remote: Record<string, unknown>): Settings {
  const out: Settings = {}
  for (const [k, v] of Object.entries(remote)) {
    if (v !== null && v !== undefined) out[k] = typeof v === 'string' ? v : String(v)
    else if (k in local) out[k] = local[k]
  }
  return out
}

/**
 * The settings after a collision: a key this device changed, added or removed
 * since `base` (the settings of its last sync) keeps this device's state;
 * every other key follows the other device's snapshot.
 */
export function mergeSettings(local: Settings, base: Settings, theirs: Settings): Settings {
  const out: Settings = { ...theirs }
  for (const k of new Set([...Object.keys(local), ...Object.keys(base)])) {
    if (local[k] === base[k]) continue
    if (k in local) out[k] = local[k]
    else delete out[k]
  }
  return out
}
