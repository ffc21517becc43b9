import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { defineComponent, h, nextTick, ref } from 'vue'
import { MARGIN_STEPS, useWindowedList, WINDOW_MARGIN_PX, type WindowOptions } from './windowedList'

const ROW = 20
const VIEW = 200
const keys = (n: number) => Array.from({ length: n }, (_, i) => `r${i}`)

// The layout jsdom does not do: the list is its own scroller, VIEW pixels high
// (0: nothing laid out); the rows' sizes come from a ResizeObserver the test fires.
let viewHeight = VIEW
let onResize: ((entries: ResizeObserverEntry[]) => void)[] = []
let observers: FakeResizeObserver[] = []
class FakeResizeObserver {
  targets = new Set<Element>()
  constructor(readonly cb: (entries: ResizeObserverEntry[]) => void) {
    onResize.push(cb)
    observers.push(this)
  }
  observe(el: Element) {
    this.targets.add(el)
  }
  unobserve(el: Element) {
    this.targets.delete(el)
  }
  disconnect() {
    this.targets.clear()
  }
}
const frame = () => new Promise<void>((r) => requestAnimationFrame(() => setTimeout(r)))
/** The frames in which the margin around the rows in view is drawn. */
async function marginDrawn() {
  for (let i = 0; i <= MARGIN_STEPS; i++) await frame()
  await nextTick()
}
/** How many rows are drawn after each frame until the rows in view are: `seen`, grown. */
async function drawnUntilInView(drawn: () => unknown[], seen: number[]) {
  while (seen.at(-1)! < VIEW / ROW + 1) {
    await frame()
    await nextTick()
    seen.push(drawn().length)
  }
  return seen
}
/** The browser's report that `el` changed size, to the observers watching it. */
async function resized(el: Element) {
  for (const o of observers) if (o.targets.has(el)) o.cb([])
  await nextTick()
}
/** Lays the drawn rows out one below the other, each `heightOf(key)` pixels high, and reports it. */
function layOut(heightOf: (key: string) => number) {
  let y = 0
  for (const el of document.querySelectorAll<HTMLElement>('[data-window-key]')) {
    const box = { top: y, height: heightOf(el.dataset.windowKey!) }
    el.getBoundingClientRect = () => ({ ...box, bottom: box.top + box.height }) as DOMRect
    y += box.height
  }
  for (const cb of onResize) cb([])
}

function list(initial: string[], options?: WindowOptions) {
  const items = ref(initial)
  let api!: ReturnType<typeof useWindowedList<string>>
  // Each row's elements, as they were made.
  const made = new Map<string, Set<Element>>()
  const madeRow = (k: string) => (el: unknown) => el instanceof Element && made.set(k, (made.get(k) ?? new Set()).add(el))
  const List = defineComponent(() => {
    api = useWindowedList(() => items.value, (k) => k, ROW, options)
    return () => h('div', { ref: api.root, style: 'overflow-y: auto' }, [
      api.before.value ? h('div', { class: 'pad' }) : null,
      ...api.rows.value.map((k) => h('div', { key: k, 'data-window-key': k, ref: madeRow(k) }, k)),
    ])
  })
  const w = mount(List, { attachTo: document.body })
  const scroller = w.element as HTMLElement
  // Scrolls and waits for the margin to be drawn too (`inView`: only for the rows in view).
  const scrollTo = async (y: number, { inView = false } = {}) => {
    scroller.scrollTop = y
    scroller.dispatchEvent(new Event('scroll'))
    await nextTick()
    if (!inView) await marginDrawn()
  }
  const drawn = () => w.findAll('[data-window-key]').map((r) => r.attributes('data-window-key'))
  // The browser's first layout of the list: its resize observers report it.
  const laidOut = async ({ inView = false } = {}) => {
    await nextTick()
    for (const cb of onResize) cb([])
    await nextTick()
    if (!inView) await marginDrawn()
  }
  return { items, api: () => api, w, scroller, scrollTo, drawn, laidOut, made }
}

describe('useWindowedList', () => {
  beforeEach(() => {
    viewHeight = VIEW
    onResize = []
    observers = []
    vi.stubGlobal('ResizeObserver', FakeResizeObserver)
    vi.spyOn(HTMLElement.prototype, 'clientHeight', 'get').mockImplementation(() => viewHeight)
  })
  afterEach(() => {
    vi.unstubAllGlobals()
    vi.restoreAllMocks()
    vi.useRealTimers()
  })

  // Rows drawn: those within the margin of the visible part; the spacers hold the rest.
  it.each([
    { scrolled: 0, first: 0, last: (VIEW + WINDOW_MARGIN_PX) / ROW },
    { scrolled: 5000, first: (5000 - WINDOW_MARGIN_PX) / ROW, last: (5000 + VIEW + WINDOW_MARGIN_PX) / ROW },
    { scrolled: 1000 * ROW - VIEW, first: (1000 * ROW - VIEW - WINDOW_MARGIN_PX) / ROW, last: 999 },
  ])('scrolled to $scrolled px of a thousand rows, draws rows $first to $last', async ({ scrolled, first, last }) => {
    const l = list(keys(1000))
    await l.laidOut()
    await l.scrollTo(scrolled)
    expect(l.drawn()).toEqual(keys(1000).slice(first, last + 1))
    const { before, after } = l.api()
    expect(before.value + (last + 1 - first) * ROW + after.value).toBe(1000 * ROW)
    expect(before.value).toBe(first * ROW)
    l.w.unmount()
  })

  // A jump to rows not drawn draws the rows in view in its own task, the margin in the frames after.
  it('a jump draws the rows in view at once and the margin around them a step per frame', async () => {
    const l = list(keys(1000))
    await l.laidOut()
    await l.scrollTo(10000, { inView: true })
    expect(l.drawn()).toEqual(keys(1000).slice(10000 / ROW, (10000 + VIEW) / ROW + 1))
    await frame()
    await nextTick()
    const step = WINDOW_MARGIN_PX / MARGIN_STEPS / ROW
    expect(l.drawn()).toEqual(keys(1000).slice(10000 / ROW - step, (10000 + VIEW) / ROW + step + 1))
    await marginDrawn()
    expect(l.drawn()).toEqual(keys(1000).slice((10000 - WINDOW_MARGIN_PX) / ROW, (10000 + VIEW + WINDOW_MARGIN_PX) / ROW + 1))
    // A scroll within the rows drawn keeps them and their margin.
    await l.scrollTo(10100, { inView: true })
    expect(l.drawn()).toEqual(keys(1000).slice((10100 - WINDOW_MARGIN_PX) / ROW, (10100 + VIEW + WINDOW_MARGIN_PX) / ROW + 1))
    l.w.unmount()
  })

  it('a list empty at its first layout draws the margin too once its rows come', async () => {
    const l = list([])
    await l.laidOut()
    l.items.value = keys(1000)
    await nextTick()
    await resized(l.scroller)
    await marginDrawn()
    expect(l.drawn()).toEqual(keys((VIEW + WINDOW_MARGIN_PX) / ROW + 1))
    l.w.unmount()
  })

  // Where a window could lose rows: its list changes under a scroll position.
  it('a list filtered down while scrolled deep draws its rows from the top once the browser has clamped the scroll', async () => {
    const l = list(keys(1000))
    await l.laidOut()
    await l.scrollTo(15000)
    const left = keys(1000).filter((k) => k.endsWith('7')).slice(0, 5)
    l.items.value = left
    await nextTick()
    // The shorter list's new size is reported after the layout that clamped its scroller.
    l.scroller.scrollTop = 0
    await resized(l.scroller)
    expect(l.drawn()).toEqual(left)
    expect([l.api().before.value, l.api().after.value]).toEqual([0, 0])
    l.w.unmount()
  })

  it('rows added at the end while scrolled to it are drawn, and scrolling to the new end shows the last', async () => {
    const l = list(keys(1000))
    await l.laidOut()
    await l.scrollTo(1000 * ROW - VIEW)
    l.items.value = keys(1010)
    await nextTick()
    expect(l.drawn().at(-1)).toBe('r1009')
    await l.scrollTo(1010 * ROW - VIEW)
    expect(l.drawn().at(-1)).toBe('r1009')
    expect(l.api().after.value).toBe(0)
    l.w.unmount()
  })

  it('brings a row out of the window into view, scrolling as little as it takes', async () => {
    const l = list(keys(1000))
    await l.laidOut()
    await l.scrollTo(5000)
    l.api().reveal(500)
    expect(l.scroller.scrollTop).toBe(501 * ROW - VIEW)
    l.api().reveal(100)
    expect(l.scroller.scrollTop).toBe(100 * ROW)
    l.api().reveal(105)
    expect(l.scroller.scrollTop).toBe(100 * ROW)
    l.w.unmount()
  })

  it('counts rows not drawn as the height most drawn rows have, and a taller row as itself', async () => {
    const l = list(keys(1000))
    await l.laidOut()
    layOut((k) => (k === 'r3' ? 300 : 30))
    await nextTick()
    const { before, after } = l.api()
    expect(before.value + after.value).toBe(999 * 30 + 300 - l.drawn().reduce((n, k) => n + (k === 'r3' ? 300 : 30), 0))
    l.w.unmount()
  })

  // A style or layout read on mount would force the page's layout inside the task that made the list.
  it('reads no style or size of the page until its resize observer reports the first layout', async () => {
    const styles = vi.spyOn(window, 'getComputedStyle')
    const l = list(keys(1000))
    await nextTick()
    expect(styles).not.toHaveBeenCalled()
    expect(l.drawn()).toEqual(keys(20))
    await l.laidOut()
    expect(l.drawn()).toEqual(keys((VIEW + WINDOW_MARGIN_PX) / ROW + 1))
    l.w.unmount()
  })

  // A view's first drawing: its batch, a batch more each frame to the rows in
  // view, then the margin; each row made once on the way (a row taken away
  // and drawn again is work for nothing).
  it.each([
    { batch: 4, steps: [4, 4, 8, 12] },
    { batch: 20, steps: [20, 20] },
  ])('a first drawing of $batch rows grows to the rows in view a batch per frame, then draws the margin, making each row once', async ({ batch, steps }) => {
    const l = list(keys(1000), { batch })
    const seen: number[] = []
    await nextTick()
    seen.push(l.drawn().length)
    await l.laidOut({ inView: true })
    seen.push(l.drawn().length)
    expect(await drawnUntilInView(l.drawn, seen)).toEqual(steps)
    await marginDrawn()
    const all = keys((VIEW + WINDOW_MARGIN_PX) / ROW + 1)
    expect(l.drawn()).toEqual(all)
    expect(all.filter((k) => l.made.get(k)?.size !== 1)).toEqual([])
    l.w.unmount()
  })

  // A filter or a sort that brings other rows into view: those not drawn
  // yet come a batch per frame, as at a first drawing; a list made anew of
  // the rows it had (a refresh) keeps every row drawn.
  it.each([
    { what: 'other rows', next: () => keys(2000).slice(1000), steps: [4, 8, 12] },
    { what: 'the same rows anew', next: () => keys(1000), steps: [(VIEW + WINDOW_MARGIN_PX) / ROW + 1] },
    { what: 'a few rows more at its top', next: () => [...keys(1003).slice(1000), ...keys(1000)], steps: [(VIEW + WINDOW_MARGIN_PX) / ROW + 1] },
  ])('a list changed to $what draws the rows in view not drawn yet a batch per frame, then the margin', async ({ next, steps }) => {
    const l = list(keys(1000), { batch: 4 })
    await l.laidOut()
    // A batch of 4 takes frames of its own to the rows in view before the margin's.
    await marginDrawn()
    expect(l.drawn()).toEqual(keys((VIEW + WINDOW_MARGIN_PX) / ROW + 1))
    const before = new Set(l.drawn())
    l.items.value = next()
    await nextTick()
    const seen = [l.drawn().length]
    expect(await drawnUntilInView(l.drawn, seen)).toEqual(steps)
    await marginDrawn()
    expect(l.drawn()).toEqual(next().slice(0, (VIEW + WINDOW_MARGIN_PX) / ROW + 1))
    // Rows drawn before and still drawn are the same elements.
    const kept = l.drawn().filter((k) => before.has(k))
    expect(kept.filter((k) => l.made.get(k!)?.size !== 1)).toEqual([])
    l.w.unmount()
  })

  it('draws a list with no layout whole, a batch per task, and a shrunk list from its start', async () => {
    vi.useFakeTimers()
    viewHeight = 0
    const l = list(keys(100))
    await l.laidOut({ inView: true })
    expect(l.drawn()).toEqual(keys(20))
    await vi.runAllTimersAsync()
    expect(l.drawn()).toEqual(keys(100))
    viewHeight = VIEW
    l.items.value = keys(5)
    await l.scrollTo(0, { inView: true })
    expect(l.drawn()).toEqual(keys(5))
    expect([l.api().before.value, l.api().after.value]).toEqual([0, 0])
    l.w.unmount()
  })

  // A list below other content of its scroller (the navigation column's
  // trees): content above it that grows or shrinks moves it without a scroll.
  describe('in a scroller shared with content above it', () => {
    function shared(initial: string[]) {
      const items = ref(initial)
      const above = ref<number | null>(null)
      let api!: ReturnType<typeof useWindowedList<string>>
      const List = defineComponent(() => {
        api = useWindowedList(() => items.value, (k) => k, ROW)
        return () => h('div', { ref: api.root, class: 'list' }, api.rows.value.map((k) => h('div', { key: k, 'data-window-key': k }, k)))
      })
      const Page = defineComponent(() => () => h('div', { class: 'scroller', style: 'overflow-y: auto' }, [above.value === null ? null : h('div', { class: 'above' }), h(List)]))
      const w = mount(Page, { attachTo: document.body })
      const scroller = w.get('.scroller').element as HTMLElement
      const listEl = w.get('.list').element as HTMLElement
      scroller.getBoundingClientRect = () => ({ top: 0 }) as DOMRect
      listEl.getBoundingClientRect = () => ({ top: (above.value ?? 0) - scroller.scrollTop }) as DOMRect
      const drawn = () => w.findAll('[data-window-key]').map((r) => r.attributes('data-window-key'))
      const laidOut = async () => {
        await nextTick()
        await resized(listEl)
      }
      return { items, above, w, scroller, drawn, laidOut, aboveEl: () => w.get('.above').element }
    }

    it('a list that starts below the top of the view draws its margin too, and keeps it as the view is measured again', async () => {
      const p = shared(keys(1000))
      p.above.value = 100
      await p.laidOut()
      await marginDrawn()
      const drawn = keys((VIEW - 100 + WINDOW_MARGIN_PX) / ROW + 1)
      expect(p.drawn()).toEqual(drawn)
      await resized(p.aboveEl())
      expect(p.drawn()).toEqual(drawn)
      p.w.unmount()
    })

    it.each([
      { what: 'shrinks', from: 10000, to: 2000 },
      { what: 'grows', from: 2000, to: 6000 },
    ])('draws the rows in view when the content above it $what, also content added after the list was laid out', async ({ from, to }) => {
      const p = shared(keys(1000))
      await p.laidOut()
      p.above.value = from
      await nextTick()
      // The list's observer of its scroller's children hears of what was added (a mutation, then a task).
      await new Promise((r) => setTimeout(r))
      p.scroller.scrollTop = from + 5000
      p.scroller.dispatchEvent(new Event('scroll'))
      await nextTick()
      expect(p.drawn()).toContain(`r${5000 / ROW}`)
      p.above.value = to
      await resized(p.aboveEl())
      const first = (from + 5000 - to) / ROW
      expect(p.drawn()).toContain(`r${first}`)
      expect(p.drawn()).toContain(`r${first + VIEW / ROW - 1}`)
      p.w.unmount()
    })
  })
})
