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

/** Stores a preference; a page without storage keeps it for this visit only. */
export function storePref(key: string, value: string) {
  try {
    localStorage.setItem(key, value)
  } catch {
    /* kept for this page only */
  }
}

/** Follows a pointer drag: `move` on each move, `done` once when it is let go. */
export function followDrag(move: (e: PointerEvent) => void, done: () => void) {
  const up = () => {
    window.removeEventListener('pointermove', move)
    window.removeEventListener('pointerup', up)
    done()
  }
  window.addEventListener('pointermove', move)
  window.addEventListener('pointerup', up)
}
