import { afterEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref, watch } from 'vue'
import Dialog from '../src/components/kit/Dialog.vue'
import { madeWhenOpened } from '../src/lib/composables'
import { useNextTask } from '../src/lib/batchedList'
import { flush } from './helpers'

// A dialog as the views have them: it reads what it shows when it is opened,
// by a watcher of its open model that does not run at its mount.
let setups = 0
const Filled = defineComponent({
  props: { open: { type: Boolean, default: false } },
  emits: ['update:open'],
  setup(props, { emit }) {
    setups++
    const filled = ref(0)
    watch(() => props.open, (o) => o && filled.value++)
    return () =>
      h(Dialog, { open: props.open, title: 'Filled', description: 'Filled when opened', testId: 'filled', 'onUpdate:open': (o: boolean) => emit('update:open', o) }, () =>
        h('p', { 'data-testid': 'filled-count' }, String(filled.value)))
  },
})
const View = defineComponent({
  setup() {
    const open = ref(false)
    const { made, shown } = madeWhenOpened(open)
    return () => h('div', [
      h('button', { 'data-testid': 'opener', onClick: () => (open.value = true) }, 'Open'),
      made.value ? h(Filled, { open: shown.value, 'onUpdate:open': (o: boolean) => (shown.value = o) }) : null,
    ])
  },
})

const shownDialog = () => document.querySelector('[data-testid="filled"]')
const count = () => document.querySelector('[data-testid="filled-count"]')?.textContent

describe('a dialog made when first opened', () => {
  afterEach(() => {
    document.body.innerHTML = ''
    setups = 0
  })

  it('is not made at the view mount; the first opening makes it and its watcher of open runs; later openings reuse it', async () => {
    const view = mount(View, { attachTo: document.body })
    await flush()
    expect([setups, !!shownDialog()]).toEqual([0, false])
    await view.get('[data-testid="opener"]').trigger('click')
    for (let i = 0; i < 20 && !shownDialog(); i++) await flush()
    expect([setups, !!shownDialog(), count()]).toEqual([1, true, '1'])
    // Escape closes it as a dialog that was there all along: through its open model.
    document.querySelector<HTMLElement>('[data-testid="filled"]')!.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    for (let i = 0; i < 20 && shownDialog(); i++) await flush()
    expect(shownDialog()).toBe(null)
    await view.get('[data-testid="opener"]').trigger('click')
    for (let i = 0; i < 20 && !shownDialog(); i++) await flush()
    expect([setups, count()]).toEqual([1, '2'])
    view.unmount()
  })
})

describe('useNextTask after another flag', () => {
  afterEach(() => vi.useRealTimers())

  it('turns true in the task after its first flag did, a task per stage', async () => {
    vi.useFakeTimers()
    let stages: { first: { value: boolean }; second: { value: boolean } } | null = null
    mount(defineComponent({
      setup() {
        const first = useNextTask()
        stages = { first, second: useNextTask(first) }
        return () => null
      },
    }))
    await nextTick()
    const seen = [[stages!.first.value, stages!.second.value]]
    while (vi.getTimerCount()) {
      vi.advanceTimersToNextTimer()
      await nextTick()
      seen.push([stages!.first.value, stages!.second.value])
    }
    expect(seen).toEqual([[false, false], [true, false], [true, true]])
  })
})
