// A long list drawn only where it can be seen: the rows in view and a margin
// above and below them, with spacers holding the height of the rest, so the
// scroll bar and the scroll position are those of the whole list. A thousand
// rows in the page cost every style, layout and paint of the view, however
// few of them change; a window of them costs the same at any length.
//
// Rows are children of `root`, each with `data-window-key` (its key): the
// heights of the rows drawn are measured when the browser lays them out, and a
// row not drawn yet counts as the height most rows have. Where nothing is laid
// out (a hidden list, or no layout engine at all) the list is drawn whole, a
// batch per task (see useBatchedLimit).
//
// A view's first drawing of its list is a batch of rows, and a batch more
// each frame until the rows in view are drawn: the rows of a view and the
// first layout of them would otherwise be one long task.
import { computed, onScopeDispose, ref, watch, type ComputedRef, type Ref } from 'vue'
import { LIST_BATCH, useBatchedLimit } from './batchedList'

/** How far above and below the visible part rows are drawn, in pixels:
 *  a fast scroll shows drawn rows rather than an empty spacer. */
export const WINDOW_MARGIN_PX = 600
/** The steps (a frame each) in which the margin is drawn after the rows in view. */
export const MARGIN_STEPS = 3

export interface WindowedList<T> {
  /** The element whose children are the rows (bind it with `ref`). */
  root: Ref<HTMLElement | null>
  /** The rows to draw, from the `start`-th of the list. */
  rows: ComputedRef<readonly T[]>
  start: ComputedRef<number>
  /** The heights of the spacers before and after the rows drawn, in pixels. */
  before: ComputedRef<number>
  after: ComputedRef<number>
  /** Scrolls as little as brings the `index`-th row into view. */
  reveal(index: number): void
}

/** The element that scrolls `el` into view: itself or its nearest ancestor with a scroll bar. */
function scrollerOf(el: HTMLElement): HTMLElement {
  for (let e: HTMLElement | null = el; e; e = e.parentElement) {
    const y = getComputedStyle(e).overflowY
    if (y === 'auto' || y === 'scroll' || y === 'overlay') return e
  }
  return document.documentElement
}

/** The last index whose row starts at or above `y`, within the list. */
function rowAt(offsets: Float64Array, y: number): number {
  let lo = 0, hi = offsets.length - 2
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1
    if (offsets[mid] <= y) lo = mid
    else hi = mid - 1
  }
  return lo
}

/** Row heights by row key, and the height most of them have. */
function rowHeights(estimate: number) {
  const byKey = new Map<string, number>()
  const counts = new Map<number, number>()
  const count = (h: number, by: number) => counts.set(h, (counts.get(h) ?? 0) + by)
  let usual = estimate
  return {
    get: (key: string) => byKey.get(key) ?? usual,
    /** Records a measured height; false when it is the one known already. */
    set(key: string, height: number): boolean {
      // In the browser's own unit (1/64 px): a rounded height would, row by
      // row, move the rows of a long list away from their spacer's estimate.
      const h = Math.round(height * 64) / 64
      const old = byKey.get(key)
      if (old === h) return false
      if (old !== undefined) count(old, -1)
      byKey.set(key, h)
      count(h, 1)
      let most = 0
      for (const [k, n] of counts) if (n > most) (most = n), (usual = k)
      return true
    },
  }
}

export interface WindowOptions {
  /** How far above and below the visible part rows are drawn, in pixels. */
  marginPx?: number
  /** The rows of the first drawing, and how many more each frame after it
   *  until the rows in view are drawn: fewer for rows that cost more. */
  batch?: number
}

export function useWindowedList<T>(list: () => readonly T[], key: (row: T) => string, estimatePx: number, { marginPx = WINDOW_MARGIN_PX, batch = LIST_BATCH }: WindowOptions = {}): WindowedList<T> {
  const root = ref<HTMLElement | null>(null)
  // The visible part of the list, in pixels from the list's top.
  const top = ref(0)
  const height = ref(0)
  const heights = rowHeights(estimatePx)
  const measured = ref(0)
  // The gap between rows of a flex or grid list: a row's share of the list is its height and one gap.
  const gap = ref(0)
  let scroller: HTMLElement | null = null

  const laidOut = computed(() => height.value > 0)
  // Until the first layout is reported, the first batch only: batches grown
  // meanwhile would be drawn to be taken away again.
  const awaitingLayout = ref(false)
  const limit = useBatchedLimit(() => (laidOut.value || awaitingLayout.value ? 0 : list().length), batch)
  // The most rows drawn from `start` while the first drawing grows (no limit after it).
  const cap = ref(Infinity)
  const offsets = computed(() => {
    void measured.value
    const all = list()
    const out = new Float64Array(all.length + 1)
    for (let i = 0; i < all.length; i++) out[i + 1] = out[i] + heights.get(key(all[i])) + gap.value
    return out
  })
  // The margin drawn now: where the view comes to rows not drawn (the first
  // layout, a jump), the rows in view are drawn first and the margin grows
  // a step per frame after, so that no one task makes them all.
  const margin = ref(0)
  let growing = false
  let growTimer: ReturnType<typeof setTimeout> | null = null
  let growFrame = 0
  const growMargin = () => {
    growing = true
    growFrame = requestAnimationFrame(() => {
      growTimer = setTimeout(() => {
        // The rows in view first, a batch per frame; then the margin.
        if (start.value + cap.value < inView.value) cap.value += batch
        else {
          cap.value = Infinity
          margin.value = Math.min(marginPx, margin.value + marginPx / MARGIN_STEPS)
        }
        if (margin.value < marginPx || cap.value < Infinity) growMargin()
        else growing = false
      })
    })
  }
  function stopGrowing() {
    cancelAnimationFrame(growFrame)
    if (growTimer) clearTimeout(growTimer)
    growing = false
  }
  const start = computed(() => (laidOut.value && list().length ? rowAt(offsets.value, top.value - margin.value) : 0))
  // The end of the rows in view and their margin.
  const inView = computed(() => {
    const n = list().length
    return n ? Math.min(n, rowAt(offsets.value, top.value + height.value + margin.value) + 1) : 0
  })
  // While the first drawing grows, its rows are kept (those drawn before the
  // layout too, below the view or not): each row is made once.
  const end = computed(() => {
    if (!laidOut.value) return Math.min(list().length, limit.value)
    return cap.value < Infinity ? Math.min(list().length, start.value + cap.value) : inView.value
  })
  const rows = computed(() => {
    const all = list()
    return start.value === 0 && end.value === all.length ? all : all.slice(start.value, end.value)
  })
  // A spacer is followed (or preceded) by a gap of its own.
  const before = computed(() => (laidOut.value && start.value ? Math.max(0, offsets.value[start.value] - gap.value) : 0))
  const after = computed(() => (laidOut.value && end.value < list().length ? Math.max(0, offsets.value[list().length] - offsets.value[end.value] - gap.value) : 0))

  function measureView() {
    const r = root.value
    if (!r || !scroller) return
    const h = scroller.clientHeight
    const t = r === scroller ? scroller.scrollTop : scroller.getBoundingClientRect().top + scroller.clientTop - r.getBoundingClientRect().top
    const o = offsets.value
    const drawnFrom = laidOut.value ? o[start.value] : 0
    const drawnTo = laidOut.value ? o[end.value] : 0
    // The part of the list in view (none when it is above or below the view).
    const from = Math.max(t, 0)
    const to = Math.min(t + h, o[o.length - 1])
    // In view now: rows that are not drawn.
    if (h > 0 && to > from && (from < drawnFrom || to > drawnTo)) {
      stopGrowing()
      margin.value = 0
      // The first drawing keeps the rows drawn before the layout and grows from them.
      if (!laidOut.value) cap.value = Math.max(batch, end.value - start.value)
    }
    height.value = h
    top.value = t
    if (h > 0 && margin.value < marginPx && !growing) growMargin()
  }
  // The list's scroller and its gap are read from styles: once the list is
  // laid out, where reading them costs no style or layout pass of its own.
  // In a scroller of other content too (the navigation column's trees), the
  // list moves in it when what is above it grows or shrinks: a change of
  // size of any of the scroller's children (those it has later too) is one
  // of the view.
  let scrollerChildren: MutationObserver | null = null
  function attach(el: HTMLElement) {
    const s = (scroller = scrollerOf(el))
    gap.value = parseFloat(getComputedStyle(el).rowGap) || 0
    s.addEventListener('scroll', measureView, { passive: true })
    if (s === el || !viewObserver) return
    viewObserver.observe(s)
    const observeChildren = () => {
      for (const c of s.children) viewObserver.observe(c)
    }
    observeChildren()
    if (typeof MutationObserver !== 'undefined') {
      scrollerChildren = new MutationObserver(observeChildren)
      scrollerChildren.observe(s, { childList: true })
    }
  }
  // The resize observers fire after layout: what they read needs no layout of its own.
  // The list's first report (its first layout) finds its scroller.
  const viewObserver = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(() => {
    if (!scroller && root.value) attach(root.value)
    measureView()
    awaitingLayout.value = false
  })
  // A row's height is where the next row starts, less the gap: its own box
  // can differ (a table's collapsed borders are shared by two rows).
  function measureRows() {
    const els = [...observedRows] as HTMLElement[]
    const boxes = els.map((el) => el.getBoundingClientRect())
    let changed = false
    els.forEach((el, i) => {
      const h = i + 1 < els.length ? boxes[i + 1].top - boxes[i].top - gap.value : boxes[i].height
      if (el.isConnected && h > 0 && heights.set(el.dataset.windowKey!, h)) changed = true
    })
    if (changed) measured.value++
  }
  const rowObserver = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(measureRows)
  // The rows drawn, in their order.
  let observedRows: Element[] = []
  function observeRows() {
    if (!rowObserver) return
    const now = [...(root.value?.children ?? [])].filter((el) => (el as HTMLElement).dataset.windowKey !== undefined)
    const keep = new Set(now)
    const had = new Set(observedRows)
    for (const el of observedRows) if (!keep.has(el)) rowObserver.unobserve(el)
    for (const el of now) if (!had.has(el)) rowObserver.observe(el)
    observedRows = now
  }
  // The keys of the rows drawn: what a change of the list would draw anew.
  let drawnKeys = new Set<string>()
  watch(rows, (now) => {
    drawnKeys = new Set(now.map(key))
    observeRows()
  }, { flush: 'post' })
  // A list that changes under the view (a filter, a sort) with more rows in
  // view than a batch that were not drawn: the rows in view are drawn a
  // batch per frame, then the margin, as at a first drawing. All of them
  // made in the task of the change (a keystroke, a click) were a long task.
  watch(list, (all) => {
    if (!laidOut.value || cap.value < Infinity) return
    if (!all.length) return
    const o = offsets.value
    const last = Math.min(all.length, rowAt(o, top.value + height.value) + 1)
    let fresh = 0
    for (let i = rowAt(o, top.value); i < last && fresh <= batch; i++) if (!drawnKeys.has(key(all[i]))) fresh++
    if (fresh <= batch) return
    stopGrowing()
    margin.value = 0
    cap.value = batch
    growMargin()
  })

  function detach() {
    scroller?.removeEventListener('scroll', measureView)
    viewObserver?.disconnect()
    scrollerChildren?.disconnect()
    scrollerChildren = null
    scroller = null
  }
  watch(root, (el) => {
    detach()
    if (!el) return void (height.value = 0)
    // Measured on mount, the list would force a layout of the page inside
    // the task that made it; its resize observer reports it after layout.
    if (viewObserver) {
      viewObserver.observe(el)
      // A list not drawn (display: none) has no first report: after the
      // next frame (whose layout would have reported it) it is drawn whole.
      awaitingLayout.value = true
      requestAnimationFrame(() => setTimeout(() => (awaitingLayout.value = false)))
    } else {
      attach(el)
      measureView()
    }
    observeRows()
  }, { flush: 'post' })
  onScopeDispose(() => {
    detach()
    stopGrowing()
    rowObserver?.disconnect()
  })

  function reveal(index: number) {
    if (!scroller || !laidOut.value || index < 0 || index >= list().length) return
    const o = offsets.value
    if (o[index] < top.value) scroller.scrollTop -= top.value - o[index]
    else if (o[index + 1] > top.value + height.value) scroller.scrollTop += Math.min(o[index + 1] - top.value - height.value, o[index] - top.value)
    else return
    // The row is drawn now, not at the scroll event.
    measureView()
  }

  return { root, rows, start, before, after, reveal }
}
