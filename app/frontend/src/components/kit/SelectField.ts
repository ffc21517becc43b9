// The page's drop-down, drawn here rather than by the primitive library's
// select: that one mounted some twenty components as it opened (presence,
// focus scope, dismissable layer, floating positioning, a collection and
// three parts per item), a long task of its own on each first opening. This
// one draws a trigger and, while open, a list of plain elements placed
// under the trigger (above it when there is more room there), with the same
// roles, keys and focus handling:
// - the trigger is a `combobox` button; a plain left press (a touch's
//   release) opens the list, as do Enter, Space and the arrow keys;
// - the list (`listbox`) focuses the chosen option, else itself; the arrow
//   keys, Home and End move among the enabled options, typed letters find
//   the next option starting with them, Enter or Space chooses, Escape
//   closes, Tab does nothing; the pointer highlights what it is over and a
//   release on an option chooses it (not the release of the press that
//   opened the list, unless the pointer moved over it);
// - closing gives focus back to the trigger; while open, a layer of the
//   list's own over the page takes the pointer (a press on it closes the
//   list) and the rest of the page is hidden from screen readers.
// The list sits at the end of the body, outside any dialog it was opened
// from: the events of its own inside it (presses, focus changes, its keys)
// stop there, so the dialog neither closes nor pulls focus back. It follows
// its trigger when anything around that moves it (a container or the page
// scrolled by focus or by code, the window resized, a phone's keyboard
// shrinking the visible part), and closes once the trigger is out of sight.
import { Fragment, Teleport, defineComponent, h, onBeforeUnmount, ref, watch, type VNode } from 'vue'
import { Check, ChevronDown, ChevronUp } from 'lucide-vue-next'
import { cn } from '../../lib/text'

/** One option of a `SelectField`; `data-value` carries its value for the page's checks. */
export const SelectOption = defineComponent({
  name: 'SelectOption',
  props: { value: { type: null, required: true }, disabled: { type: Boolean, default: false } },
  // Drawn by its field, which reads its props and text from the slot.
  setup: (_props, { slots }) => () => slots.default?.(),
})

interface Option {
  value: unknown
  disabled: boolean
  attrs: Record<string, unknown>
  label: () => VNode[] | undefined
}

// Same JSON, same value: '' and null are values of their own, numbers stay numbers.
const same = (a: unknown, b: unknown) => a === b || JSON.stringify(a ?? null) === JSON.stringify(b ?? null)

function optionsOf(nodes: VNode[] | undefined, into: Option[] = []): Option[] {
  for (const n of nodes ?? []) {
    if (n.type === Fragment && Array.isArray(n.children)) optionsOf(n.children as VNode[], into)
    else if (n.type === SelectOption) {
      const { value, disabled, ...attrs } = (n.props ?? {}) as Record<string, unknown>
      const slots = n.children as { default?: () => VNode[] } | null
      into.push({ value, disabled: disabled !== undefined && disabled !== false, attrs, label: () => slots?.default?.() })
    }
  }
  return into
}

function textOf(nodes: unknown): string {
  if (typeof nodes === 'string') return nodes
  if (!Array.isArray(nodes)) return ''
  return nodes.map((n: any) => (typeof n === 'string' ? n : typeof n?.type === 'object' ? '' : textOf(n?.children))).join('')
}

// The rest of the page hidden from screen readers while the list is open:
// every element off the paths from the body to what stays (the list, live
// regions), as a modal list does. Gives back a function that undoes it.
function hideOthers(keep: Element[]): () => void {
  const targets = new Set<Element>([...keep, ...document.body.querySelectorAll('[aria-live], script')])
  // The elements on the way to a target, whose other children are hidden.
  const paths = new Set<Element>()
  for (const el of targets) {
    for (let e = el.parentElement; e && e !== document.body && !paths.has(e); e = e.parentElement) paths.add(e)
  }
  const hidden: Element[] = []
  const walk = (parent: Element) => {
    for (const child of parent.children) {
      if (targets.has(child)) continue
      if (paths.has(child)) walk(child)
      else if (child.getAttribute('aria-hidden') !== 'true') {
        child.setAttribute('aria-hidden', 'true')
        hidden.push(child)
      }
    }
  }
  walk(document.body)
  return () => hidden.forEach((e) => e.removeAttribute('aria-hidden'))
}

interface Area { top: number; left: number; bottom: number; right: number }

// The part of the window the user sees, in the window's coordinates: a
// phone's keyboard shrinks the visual viewport, not the window.
function viewArea(): Area {
  const v = window.visualViewport
  return v
    ? { top: v.offsetTop, left: v.offsetLeft, bottom: v.offsetTop + v.height, right: v.offsetLeft + v.width }
    : { top: 0, left: 0, bottom: innerHeight, right: innerWidth }
}

// Whether any of `el` shows: not clipped away by a scrolling ancestor, nor out of `area`.
function inSight(el: Element, area: Area): boolean {
  const r = el.getBoundingClientRect()
  let { top, left, bottom, right } = area
  const clip = (c: Area | DOMRect) => {
    top = Math.max(top, c.top); left = Math.max(left, c.left)
    bottom = Math.min(bottom, c.bottom); right = Math.min(right, c.right)
  }
  for (let e = el.parentElement; e && e !== document.body && e !== document.documentElement; e = e.parentElement) {
    const s = getComputedStyle(e)
    if (/auto|scroll|hidden|clip/.test(`${s.overflow} ${s.overflowX} ${s.overflowY}`)) clip(e.getBoundingClientRect())
  }
  return r.bottom >= top && r.top <= bottom && r.right >= left && r.left <= right
}

// Typed letters gather for this long before a search starts afresh.
const TYPEAHEAD_MS = 1000
// A press that opened the list and moved less than this far chooses nothing when released.
const PRESS_SLOP_PX = 10
// The list's distance from its trigger and from the window's edges.
const LIST_GAP_PX = 4
const EDGE_PX = 4
// While the pointer rests on a scroll button, the list moves an option's height this often.
const SCROLL_STEP_MS = 50
let lists = 0

/**
 * The page's drop-down: `v-model` of any value, options as `SelectOption`s.
 * The caller's attributes (id, aria-label, test id, class) go to the trigger,
 * so a `<label>` names it as it named a native select; the trigger's
 * `data-value` is the chosen value, for the page's checks. The trigger shows
 * the chosen option's text (else the placeholder), or the `value` slot.
 */
export const SelectField = defineComponent({
  name: 'SelectField',
  inheritAttrs: false,
  props: {
    modelValue: { type: null, default: undefined },
    placeholder: { type: String, default: '' },
    disabled: { type: Boolean, default: false },
  },
  emits: ['update:modelValue'],
  setup(props, { attrs, slots, emit }) {
    const listId = `select-list-${++lists}`
    const open = ref(false)
    const trigger = ref<HTMLButtonElement>()
    const list = ref<HTMLElement>()
    // The option with focus (highlighted), by its index.
    const active = ref(-1)
    let options: Option[] = []
    let search = ''
    let searchTimer: ReturnType<typeof setTimeout> | undefined
    // Where the press that opened the list started; null once released.
    let press: { x: number; y: number; moved: boolean } | null = null
    let undoHide: (() => void) | null = null
    let openedByPointer = false
    // Whether the list has more above or below what it shows: its scroll buttons.
    const canUp = ref(false)
    const canDown = ref(false)
    let scrolling: ReturnType<typeof setInterval> | undefined
    let keepClear: HTMLElement | null = null

    const items = () => [...(list.value?.querySelectorAll<HTMLElement>('[role="option"]') ?? [])]
    // The height a scroll button takes at that end of the list (it covers options there).
    const buttonHeight = (end: 'up' | 'down') => list.value?.querySelector<HTMLElement>(`[data-slot="select-scroll-${end}-button"]`)?.offsetHeight ?? 0
    const focusItem = (el: HTMLElement | undefined) => {
      if (!el) return
      el.focus({ preventScroll: true })
      keepClear = el
      reveal(el)
    }
    // Scrolls the list so that `el` shows whole, clear of the scroll buttons.
    function reveal(el: HTMLElement) {
      const l = list.value
      if (!l) return
      const up = buttonHeight('up'), down = buttonHeight('down')
      if (el.offsetTop < l.scrollTop + up) l.scrollTop = el.offsetTop - up
      else if (el.offsetTop + el.offsetHeight > l.scrollTop + l.clientHeight - down) l.scrollTop = el.offsetTop + el.offsetHeight - l.clientHeight + down
      updateScroll()
    }
    // A scroll button that came or went moves what it covers: the option the
    // keys moved to stays clear of it, until the list is scrolled by hand.
    watch([canUp, canDown], () => keepClear && list.value?.contains(keepClear) && reveal(keepClear), { flush: 'post' })
    const scrolledByHand = () => (keepClear = null)
    function updateScroll() {
      const l = list.value
      canUp.value = !!l && l.scrollTop > 0
      canDown.value = !!l && Math.ceil(l.scrollTop + l.clientHeight) < l.scrollHeight
    }
    function stopScrolling() {
      clearInterval(scrolling)
      scrolling = undefined
    }
    // The pointer on a scroll button moves the list an option at a time that way.
    function startScrolling(by: -1 | 1) {
      if (scrolling !== undefined) return
      scrolledByHand()
      scrolling = setInterval(() => {
        const l = list.value
        if (!l || !(by < 0 ? canUp.value : canDown.value)) return stopScrolling()
        l.scrollTop += by * (items()[0]?.offsetHeight ?? 24)
        updateScroll()
      }, SCROLL_STEP_MS)
    }

    function show() {
      if (props.disabled || open.value) return
      search = ''
      open.value = true
    }
    function close() {
      if (!open.value) return
      open.value = false
      press = null
      keepClear = null
      stopScrolling()
      trigger.value?.focus({ preventScroll: true })
    }
    function choose(i: number) {
      const o = options[i]
      if (!open.value || !o || o.disabled) return
      emit('update:modelValue', o.value)
      close()
    }

    // Under the trigger, its left edges together, kept inside the part of
    // the window that shows; above it when it does not fit below and there
    // is more room above.
    function place() {
      const l = list.value, t = trigger.value
      if (!l || !t) return
      const r = t.getBoundingClientRect(), a = viewArea()
      const below = a.bottom - r.bottom - LIST_GAP_PX - EDGE_PX, above = r.top - a.top - LIST_GAP_PX - EDGE_PX
      const up = l.scrollHeight > below && above > below
      l.style.maxHeight = `${Math.max(0, up ? above : below)}px`
      l.style.left = `${Math.max(a.left + EDGE_PX, Math.min(r.left, a.right - l.offsetWidth - EDGE_PX))}px`
      l.style.top = up ? '' : `${r.bottom + LIST_GAP_PX}px`
      l.style.bottom = up ? `${innerHeight - r.top + LIST_GAP_PX}px` : ''
      updateScroll()
    }
    // The trigger moved or the view changed: the list goes with the trigger,
    // and closes once the trigger is scrolled out of sight (a list of
    // nothing the user can see).
    function follow() {
      const t = trigger.value
      if (!open.value || !t) return
      if (!inSight(t, viewArea())) return close()
      place()
    }
    // The page may lay itself out anew for a new size (a column shown or
    // hidden) only after the event, as its views hear it: once more when it has.
    let frame = 0
    const onResize = () => {
      follow()
      cancelAnimationFrame(frame)
      frame = requestAnimationFrame(() => {
        frame = 0
        follow()
      })
    }
    // Scrolls do not bubble; heard on the way down, the ones that move the
    // trigger are those of the page or of an element around it. The list's
    // own scrolling is not one.
    const onScroll = (e: Event) => {
      const at = e.target
      if (at === document || (at instanceof Node && at.contains(trigger.value ?? null))) follow()
    }
    function listen(on: boolean) {
      const set = on ? 'addEventListener' : 'removeEventListener'
      if (!on) cancelAnimationFrame(frame)
      window[set]('resize', onResize)
      document[set]('scroll', onScroll, { capture: true })
      window.visualViewport?.[set]('resize', onResize)
      window.visualViewport?.[set]('scroll', onResize)
    }
    // Focus going into the list is not focus leaving a dialog the list was
    // opened from: the dialog's focus trap listens on the document, so the
    // event stops just below it (the elements it leaves still hear it).
    const onFocusLeave = (e: FocusEvent) => list.value?.contains(e.relatedTarget as Node) && e.stopPropagation()
    // The release of the press that opened the list: a short press chooses
    // nothing; one dragged out of the list closes it.
    const onPressMove = (e: PointerEvent) => {
      if (press && (Math.abs(e.clientX - press.x) > PRESS_SLOP_PX || Math.abs(e.clientY - press.y) > PRESS_SLOP_PX)) press.moved = true
    }
    const onPressEnd = (e: PointerEvent) => {
      document.removeEventListener('pointermove', onPressMove)
      if (e.pointerType === 'touch' || !press) return
      if (!press.moved) e.preventDefault()
      else if (!list.value?.contains(e.target as Node)) close()
      press = null
    }

    watch(open, (now) => {
      if (!now) {
        undoHide?.()
        undoHide = null
        listen(false)
        document.documentElement.removeEventListener('focusout', onFocusLeave)
        document.removeEventListener('pointermove', onPressMove)
        document.removeEventListener('pointerup', onPressEnd, { capture: true })
        return
      }
      if (!list.value) return
      place()
      const overlay = list.value.previousElementSibling
      undoHide = hideOthers(overlay ? [list.value, overlay] : [list.value])
      listen(true)
      document.documentElement.addEventListener('focusout', onFocusLeave)
      if (press) {
        document.addEventListener('pointermove', onPressMove)
        document.addEventListener('pointerup', onPressEnd, { capture: true, once: true })
      }
      const chosen = options.findIndex((o) => same(o.value, props.modelValue))
      if (chosen >= 0 && !options[chosen].disabled) focusItem(items()[chosen])
      else list.value.focus({ preventScroll: true })
    }, { flush: 'post' })
    onBeforeUnmount(() => {
      open.value = false
      undoHide?.()
      listen(false)
      document.documentElement.removeEventListener('focusout', onFocusLeave)
      document.removeEventListener('pointermove', onPressMove)
      document.removeEventListener('pointerup', onPressEnd, { capture: true })
      clearTimeout(searchTimer)
      stopScrolling()
    })

    // Trigger: a plain left press opens (and keeps focus where the list puts
    // it); a touch opens on its release; a click without a press focuses it.
    const plainLeft = (e: MouseEvent) => e.button === 0 && !e.ctrlKey
    const triggerEvents = {
      onPointerdown: (e: PointerEvent) => {
        if (e.defaultPrevented) return
        if (e.pointerType === 'touch') return e.preventDefault()
        const t = e.target as Element
        if (t.hasPointerCapture?.(e.pointerId)) t.releasePointerCapture(e.pointerId)
        if (!plainLeft(e)) return
        press = { x: e.clientX, y: e.clientY, moved: false }
        openedByPointer = true
        show()
      },
      onMousedown: (e: MouseEvent) => plainLeft(e) && e.preventDefault(),
      onPointerup: (e: PointerEvent) => {
        e.preventDefault()
        if (e.pointerType === 'touch') show()
      },
      onClick: (e: MouseEvent) => {
        if (!openedByPointer && !e.defaultPrevented) (e.currentTarget as HTMLElement).focus()
        openedByPointer = false
      },
      onKeydown: (e: KeyboardEvent) => {
        if (e.defaultPrevented) return
        if ([' ', 'Enter', 'ArrowUp', 'ArrowDown'].includes(e.key)) {
          show()
          e.preventDefault()
        }
      },
    }

    // The next option whose text starts with what was typed, from the one
    // with focus on (a repeated letter steps through the options it starts).
    function typeahead(key: string) {
      search += key
      clearTimeout(searchTimer)
      searchTimer = setTimeout(() => (search = ''), TYPEAHEAD_MS)
      const els = items()
      const texts = els.map((e) => (e.hasAttribute('data-disabled') ? null : e.textContent?.trim() ?? ''))
      const current = els.indexOf(document.activeElement as HTMLElement)
      const repeated = search.length > 1 && [...search].every((c) => c === search[0])
      const wanted = (repeated ? search[0] : search).toLowerCase()
      const start = Math.max(current, 0)
      for (let k = 0; k < els.length; k++) {
        const i = (start + k) % els.length
        if (wanted.length === 1 && i === current) continue
        if (texts[i]?.toLowerCase().startsWith(wanted)) {
          if (i !== current) focusItem(els[i])
          return
        }
      }
    }
    function onListKeydown(e: KeyboardEvent) {
      const handled = () => (e.preventDefault(), e.stopPropagation())
      const modifier = e.ctrlKey || e.altKey || e.metaKey
      if (e.key === 'Escape') return handled(), close()
      if (e.key === 'Tab') return handled()
      const at = items().indexOf((e.target as Element).closest<HTMLElement>('[role="option"]')!)
      if (e.key === 'Enter' || (e.key === ' ' && !search)) return handled(), choose(at)
      if (['ArrowDown', 'ArrowUp', 'Home', 'End'].includes(e.key)) {
        handled()
        const els = items()
        const next = e.key === 'Home' ? els : e.key === 'End' ? els.reverse() : e.key === 'ArrowDown' ? els.slice(at + 1) : els.slice(0, Math.max(at, 0)).reverse()
        return focusItem(next.find((el) => !el.hasAttribute('data-disabled')))
      }
      if (!modifier && e.key.length === 1) return handled(), typeahead(e.key)
    }
    // Presses and focus changes inside the list are its own.
    const stop = (e: Event) => e.stopPropagation()
    const leave = () => list.value?.focus({ preventScroll: true })

    // Shown while the list has more that way; not for screen readers, which move by the options.
    const scrollButton = (end: 'up' | 'down') =>
      h(
        'div',
        {
          class: `select-scroll select-scroll-${end}`,
          'data-slot': `select-scroll-${end}-button`,
          'aria-hidden': 'true',
          onPointerenter: () => startScrolling(end === 'up' ? -1 : 1),
          onPointermove: () => startScrolling(end === 'up' ? -1 : 1),
          onPointerleave: stopScrolling,
          onPointerdown: (e: PointerEvent) => e.preventDefault(),
        },
        h(end === 'up' ? ChevronUp : ChevronDown, { size: 14 }),
      )
    const item = (o: Option, i: number, chosen: boolean) =>
      h(
        'div',
        {
          ...o.attrs,
          key: `v${JSON.stringify(o.value ?? null)}`,
          'data-slot': 'select-item',
          class: cn('menu-item', o.attrs.class as any),
          role: 'option',
          'data-value': String(o.value ?? ''),
          'aria-selected': chosen,
          'data-state': chosen ? 'checked' : 'unchecked',
          'aria-disabled': o.disabled || undefined,
          'data-disabled': o.disabled ? '' : undefined,
          'data-highlighted': active.value === i ? '' : undefined,
          tabindex: o.disabled ? undefined : -1,
          onFocus: () => (active.value = i),
          onBlur: () => active.value === i && (active.value = -1),
          onPointerdown: (e: PointerEvent) => (e.currentTarget as HTMLElement).focus({ preventScroll: true }),
          onPointermove: (e: PointerEvent) => (o.disabled ? leave() : document.activeElement !== e.currentTarget && (e.currentTarget as HTMLElement).focus({ preventScroll: true })),
          onPointerleave: (e: PointerEvent) => document.activeElement === e.currentTarget && leave(),
          onPointerup: (e: PointerEvent) => !e.defaultPrevented && choose(i),
          onTouchend: (e: TouchEvent) => (e.preventDefault(), e.stopPropagation()),
        },
        [
          h('span', { 'data-slot': 'select-item-text' }, o.label()),
          chosen ? h('span', { class: 'menu-indicator', 'data-slot': 'select-item-indicator', 'aria-hidden': 'true' }, h(Check, { size: 14 })) : null,
        ],
      )

    return () => {
      options = optionsOf(slots.default?.())
      const chosen = options.findIndex((o) => same(o.value, props.modelValue))
      const text = props.modelValue === undefined || chosen < 0 ? '' : textOf(options[chosen].label())
      const value = slots.value ? slots.value() : text || props.placeholder
      return [
        h(
          'button',
          {
            ...attrs,
            ...triggerEvents,
            ref: trigger,
            type: 'button',
            role: 'combobox',
            'data-slot': 'select-trigger',
            class: cn('input select-trigger', attrs.class as any),
            'data-value': String(props.modelValue ?? ''),
            'aria-controls': open.value ? listId : undefined,
            'aria-expanded': open.value,
            'aria-autocomplete': 'none',
            disabled: props.disabled,
            'data-state': open.value ? 'open' : 'closed',
            'data-disabled': props.disabled ? '' : undefined,
            'data-placeholder': text || slots.value ? undefined : '',
          },
          [h('span', { class: 'select-value', 'data-slot': 'select-value', style: { pointerEvents: 'none' } }, value), h(ChevronDown, { size: 14, class: 'muted' })],
        ),
        open.value
          ? h(Teleport, { to: 'body' }, [
              h('div', { class: 'select-overlay', 'data-slot': 'select-overlay', 'aria-hidden': 'true', onPointerdown: (e: PointerEvent) => (stop(e), e.preventDefault(), close()) }),
              h(
                'div',
                {
                  ref: list,
                  id: listId,
                  role: 'listbox',
                  tabindex: -1,
                  'data-slot': 'select-content',
                  'data-state': 'open',
                  class: 'menu-content select-list',
                  onKeydown: onListKeydown,
                  onPointerdown: stop,
                  onFocusin: stop,
                  onFocusout: stop,
                  onContextmenu: (e: Event) => e.preventDefault(),
                  onScroll: updateScroll,
                  onWheel: scrolledByHand,
                  onTouchmove: scrolledByHand,
                },
                [
                  canUp.value ? scrollButton('up') : null,
                  ...options.map((o, i) => item(o, i, i === chosen)),
                  canDown.value ? scrollButton('down') : null,
                ],
              ),
            ])
          : null,
      ]
    }
  },
})
