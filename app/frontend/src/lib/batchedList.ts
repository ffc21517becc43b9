// A long list drawn a batch of rows per task: a thousand rows made at once
// hold the page's main thread for hundreds of milliseconds (typing and the
// terminals stall); a batch at a time keeps every task short.
import { computed, onScopeDispose, ref, watch, type ComputedRef } from 'vue'

export const LIST_BATCH = 50

/** The first `batch` rows of `list` at once, the rest `batch` more per task
 *  after it. A list that shrinks (a filter) starts over from its new length,
 *  so clearing the filter again grows in batches too. */
export function useBatchedList<T>(list: () => readonly T[], batch = LIST_BATCH): ComputedRef<readonly T[]> {
  const limit = ref(batch)
  let timer: ReturnType<typeof setTimeout> | null = null
  const grow = () => {
    limit.value += batch
    timer = limit.value < list().length ? setTimeout(grow) : null
  }
  watch(() => list().length, (n) => {
    if (n < limit.value) limit.value = Math.max(batch, n)
    else if (n > limit.value && !timer) timer = setTimeout(grow)
  }, { immediate: true })
  onScopeDispose(() => timer && clearTimeout(timer))
  return computed(() => {
    const all = list()
    return all.length <= limit.value ? all : all.slice(0, limit.value)
  })
}
