// Stored view preferences read the same way everywhere.

/** A stored percentage: missing, unreadable or not above 0 gives `fallback`; else clamped to min..max. */
export function readPercent(key: string, fallback: number, min = 20, max = 80): number {
  let raw: string | null = null
  try {
    raw = localStorage.getItem(key)
  } catch {
    return fallback
  }
  const n = raw === null || raw.trim() === '' ? NaN : Number(raw)
  if (!Number.isFinite(n) || n <= 0) return fallback
  return Math.min(max, Math.max(min, n))
}
