import { afterEach, describe, expect, it, vi } from 'vitest'
import { effectScope, nextTick, ref } from 'vue'
import { useBatchedList } from './batchedList'

const items = (n: number) => Array.from({ length: n }, (_, i) => i)

describe('useBatchedList', () => {
  afterEach(() => vi.useRealTimers())

  function batched(list: ReturnType<typeof ref<number[]>>) {
    const scope = effectScope()
    const shown = scope.run(() => useBatchedList(() => list.value ?? [], 50))!
    return { shown, scope }
  }
  // One timer task at a time: how many rows each task adds.
  async function steps(shown: { value: readonly number[] }) {
    const seen = [shown.value.length]
    while (vi.getTimerCount()) {
      vi.advanceTimersToNextTimer()
      await nextTick()
      seen.push(shown.value.length)
    }
    return seen
  }

  it('shows a short list whole at once and a long one a batch per task', async () => {
    vi.useFakeTimers()
    const list = ref(items(20))
    const { shown } = batched(list)
    expect(shown.value).toEqual(items(20))
    list.value = items(120)
    await nextTick()
    expect(await steps(shown)).toEqual([50, 100, 120])
    expect(shown.value).toEqual(items(120))
  })

  it('starts over from a filtered length, so clearing the filter grows in batches again', async () => {
    vi.useFakeTimers()
    const list = ref(items(200))
    const { shown } = batched(list)
    await steps(shown)
    list.value = items(70)
    await nextTick()
    expect(shown.value.length).toBe(70)
    list.value = items(200)
    await nextTick()
    expect(await steps(shown)).toEqual([70, 120, 170, 200])
  })

  it('shows a changed row of the part already drawn at once', async () => {
    vi.useFakeTimers()
    const list = ref(items(120))
    const { shown } = batched(list)
    await steps(shown)
    list.value = items(120).map((i) => (i === 3 ? -3 : i))
    await nextTick()
    expect(shown.value[3]).toBe(-3)
    expect(vi.getTimerCount()).toBe(0)
  })

  it('stops growing when its scope ends', async () => {
    vi.useFakeTimers()
    const { shown, scope } = batched(ref(items(500)))
    scope.stop()
    expect(vi.getTimerCount()).toBe(0)
    expect(shown.value.length).toBe(50)
  })
})
