// A long list drawn a batch of rows per task: a thousand rows made at once
// hold the page's main thread for hundreds of milliseconds (typing and the
// terminals stall); a batch at a time keeps every task short.
import { computed, onMounted, onScopeDispose, ref, watch, type ComputedRef, type Ref } from 'vue'

export const LIST_BATCH = 20

/** How many of `count()` rows to draw: `batch` at once, `batch` more per
 *  task after it. A count that shrinks (a filter) starts over from its new
 *  value, so clearing the filter again grows in batches too. */
export function useBatchedLimit(count: () => number, batch = LIST_BATCH): Readonly<Ref<number>> {
  const limit = ref(batch)
  let timer: ReturnType<typeof setTimeout> | null = null
  const grow = () => {
    limit.value += batch
    timer = limit.value < count() ? setTimeout(grow) : null
  }
  watch(count, (n) => {
    if (n < limit.value) limit.value = Math.max(batch, n)
    else if (n > limit.value && !timer) timer = setTimeout(grow)
  }, { immediate: true })
  onScopeDispose(() => timer && clearTimeout(timer))
  return limit
}

/** The first rows of `list` as `useBatchedLimit` lets them grow. */
export function useBatchedList<T>(list: () => readonly T[], batch = LIST_BATCH): ComputedRef<readonly T[]> {
  const limit = useBatchedLimit(() => list().length, batch)
  return computed(() => {
    const all = list()
    return all.length <= limit.value ? all : all.slice(0, limit.value)
  })
}

/** Groups with their rows, cut after `limit` lines: a group's header is a
 *  line, and so is each row of an open group. The groups themselves are
 *  kept whole (what acts on a group sees all of its rows). */
export function firstLines<G, R>(groups: readonly G[], rowsOf: (g: G) => readonly R[], limit: number): { group: G; rows: readonly R[] }[] {
  const out: { group: G; rows: readonly R[] }[] = []
  let left = limit
  for (const group of groups) {
    if (left <= 0) break
    left--
    const rows = rowsOf(group)
    out.push({ group, rows: rows.length <= left ? rows : rows.slice(0, left) })
    left -= Math.min(left, rows.length)
  }
  return out
}

/** The lines of `groups` (headers and the rows of open groups). */
export const lineCount = <G>(groups: readonly G[], rowsOf: (g: G) => readonly unknown[]) =>
  groups.reduce((n, g) => n + 1 + rowsOf(g).length, 0)

/** False while the component mounts, true from the next task on: what is
 *  made then is not part of the mount's own task (nor of its first layout).
 *  With `after`, true from the task after the one `after` became true in: a
 *  view's work in stages, a task each. */
export function useNextTask(after?: Readonly<Ref<boolean>>): Readonly<Ref<boolean>> {
  const ready = ref(false)
  let timer: ReturnType<typeof setTimeout> | null = null
  const later = () => (timer = setTimeout(() => (ready.value = true)))
  if (after) watch(after, (now) => now && !ready.value && !timer && later(), { immediate: true })
  else onMounted(later)
  onScopeDispose(() => timer && clearTimeout(timer))
  return ready
}
