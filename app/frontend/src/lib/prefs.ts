// Stored view preferences read the same way everywhere.
import { ref } from 'vue'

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

/** Two panes' split, the first one's share in percent (20..80) stored under `key` when a drag across `box` ends. */
export function useSplitPercent(key: string, box: () => HTMLElement | null | undefined) {
  const split = ref(readPercent(key, 50))
  function startSplit(e: PointerEvent) {
    const rect = box()?.getBoundingClientRect()
    if (!rect) return
    e.preventDefault()
    followDrag(
      (ev) => (split.value = Math.min(80, Math.max(20, ((ev.clientX - rect.left) / rect.width) * 100))),
      () => storePref(key, String(Math.round(split.value))),
    )
  }
  return { split, startSplit }
}
