// Shared composables: relative times, the page title, back navigation, a
// view's own keys, a column width the user drags and what is made on first use.
import { computed, nextTick, onMounted, onUnmounted, ref, toValue, watch, watchEffect, type InjectionKey, type MaybeRefOrGetter, type Ref, type WritableComputedRef } from 'vue'
import { useRouter } from 'vue-router'
import { isEditableTarget } from './chords'

export function relativeTime(stamp: string | number | null | undefined, now = Date.now()): string {
  if (stamp === null || stamp === undefined || stamp === '') return '-'
  const t = typeof stamp === 'number' ? stamp : Date.parse(stamp)
  if (!Number.isFinite(t)) return '-'
  const diff = t - now
  const fmt = (ms: number) => {
    const s = Math.floor(ms / 1000)
    if (s < 60) return `${s}s`
    if (s < 3600) return `${Math.floor(s / 60)}m`
    if (s < 86400) return `${Math.floor(s / 3600)}h`
    return `${Math.floor(s / 86400)}d`
  }
  if (diff > 3000) return `in ${fmt(diff)}`
  const ago = -diff
  if (ago < 5000) return 'just now'
  return `${fmt(ago)} ago`
}

// The fields `Date.prototype.toLocaleString()` shows, in one formatter made
// once: making one per call costs a list of hundreds of rows tens of ms.
let localFormat: Intl.DateTimeFormat | null = null
/** A time stamp as the user's local date and time (as `toLocaleString()`); "" when unreadable. */
export function localDateTime(stamp: string | null | undefined): string {
  const t = stamp ? Date.parse(stamp) : NaN
  if (!Number.isFinite(t)) return ''
  localFormat ??= new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'numeric', day: 'numeric', hour: 'numeric', minute: 'numeric', second: 'numeric' })
  return localFormat.format(t)
}

export function usePageTitle(text: MaybeRefOrGetter<string>) {
  const stop = watchEffect(() => {
    const t = toValue(text)
    document.title = t ? `${t} - Vesk` : 'Vesk'
  })
  onUnmounted(stop)
}

export function useBackNavigation(fallback: string) {
  const router = useRouter()
  const canGoBack = () => !!(window.history.state && window.history.state.back)
  return {
    canGoBack,
    goBack: () => (canGoBack() ? router.back() : router.push(fallback)),
  }
}

/** The navigation's collapsed state, provided by the app frame. */
export const NAV_COLLAPSED: InjectionKey<Ref<boolean>> = Symbol('nav-collapsed')

/** A key a view handles itself while it is mounted. */
export interface ViewKeyBinding {
  key: string
  ctrl?: boolean
  shift?: boolean
  run: (e: KeyboardEvent) => void
}

/** The first binding the key press matches (Alt is not looked at). */
export function matchViewKey(bindings: ViewKeyBinding[], e: KeyboardEvent): ViewKeyBinding | null {
  if (isEditableTarget(e.target)) return null
  const ctrl = e.ctrlKey || e.metaKey
  return bindings.find((b) => b.key === e.key && !!b.ctrl === ctrl && !!b.shift === e.shiftKey) ?? null
}

// The bindings of the views on show. A key a view binds is the view's while
// it is shown: the page's own chords (N goes to Sessions) give way to it, so
// the keys the shortcut help lists for a view work there.
const shownViewBindings = new Set<ViewKeyBinding[]>()

/** Whether a view on show binds this key press itself. */
export function isViewKey(e: KeyboardEvent): boolean {
  for (const bindings of shownViewBindings) if (matchViewKey(bindings, e)) return true
  return false
}

export function useViewKeyBindings(bindings: ViewKeyBinding[]) {
  const onKey = (e: KeyboardEvent) => {
    const b = matchViewKey(bindings, e)
    if (!b) return
    b.run(e)
    e.preventDefault()
  }
  onMounted(() => {
    shownViewBindings.add(bindings)
    window.addEventListener('keydown', onKey)
  })
  onUnmounted(() => {
    shownViewBindings.delete(bindings)
    window.removeEventListener('keydown', onKey)
  })
}

export const WIDE_MEDIA = '(min-width: 768px)'

/**
 * True from the first time `open` is true on: a dialog behind it is made
 * when first opened and then kept, so it closes as it always did.
 */
export function openedOnce(open: Readonly<Ref<boolean>>): Readonly<Ref<boolean>> {
  const opened = ref(open.value)
  const stop = watch(open, (now) => {
    if (!now) return
    opened.value = true
    stop()
  }, { flush: 'sync' })
  return opened
}

/**
 * A view's dialog made when it is first opened: until then a closed dialog
 * costs the view's mount nothing (its setup, its primitives). `made` mounts
 * it; `shown` is its open model. On the first opening it is mounted closed and
 * opened in the next tick, as a dialog mounted all along opens (its own
 * watchers of `open` see it change); after that it is kept, so it closes and
 * opens again as it always did. Writing `shown` writes `open`.
 */
export function madeWhenOpened(open: Ref<boolean>): { made: Readonly<Ref<boolean>>; shown: WritableComputedRef<boolean> } {
  const made = ref(open.value)
  const inner = ref(open.value)
  watch(open, (now) => {
    if (!now || made.value) return void (inner.value = now)
    made.value = true
    void nextTick(() => (inner.value = open.value))
  }, { flush: 'sync' })
  const shown = computed({ get: () => inner.value, set: (v: boolean) => (open.value = v) })
  return { made, shown }
}

/** Whether the window is wide (768 px and more), following its changes. */
export function useWideScreen() {
  const media = typeof window !== 'undefined' ? window.matchMedia?.(WIDE_MEDIA) : undefined
  const wide = ref(media?.matches ?? true)
  const onMedia = (e: MediaQueryListEvent) => (wide.value = e.matches)
  onMounted(() => media?.addEventListener?.('change', onMedia))
  onUnmounted(() => media?.removeEventListener?.('change', onMedia))
  return wide
}

export function readStoredWidth(raw: string | null, fallback: number, min: number, max: number): number {
  const n = raw === null ? NaN : Number(raw)
  return Number.isFinite(n) && n > 0 ? Math.min(max, Math.max(min, n)) : fallback
}

/**
 * A column width the user drags (stored under `key` when the drag ends) and
 * whether the window is wide enough (768 px) to show the drag handle.
 */
export function useResizableWidth(key: string, fallback: number, min: number, max: number, grows: 'right' | 'left') {
  const read = () => {
    try {
      return localStorage.getItem(key)
    } catch {
      return null
    }
  }
  const width = ref(readStoredWidth(read(), fallback, min, max))
  const wide = useWideScreen()

  function onPointerDown(e: PointerEvent) {
    const startX = e.clientX
    const start = width.value
    const sign = grows === 'right' ? 1 : -1
    document.body.style.cursor = 'col-resize'
    document.body.style.userSelect = 'none'
    const move = (ev: PointerEvent) => (width.value = Math.min(max, Math.max(min, start + sign * (ev.clientX - startX))))
    const up = () => {
      document.body.style.cursor = ''
      document.body.style.userSelect = ''
      try {
        localStorage.setItem(key, String(Math.round(width.value)))
      } catch {
        /* ignored */
      }
      window.removeEventListener('pointermove', move)
      window.removeEventListener('pointerup', up)
    }
    window.addEventListener('pointermove', move)
    window.addEventListener('pointerup', up)
  }
  return { width, wide, onPointerDown }
}
