import { beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick, ref } from 'vue'
import { createRouter, createMemoryHistory } from 'vue-router'
import { chooseOption, fakeCore, flush, freshPinia, optionsOf } from './helpers'
import PageHeader from '../src/components/PageHeader.vue'
import Input from '../src/components/kit/Input.vue'
import NotConnectedState from '../src/components/NotConnectedState.vue'
import ConnectionStatusLine from '../src/components/ConnectionStatusLine.vue'
import LeaderGate from '../src/components/LeaderGate.vue'
import DismissibleErrorBanner from '../src/components/DismissibleErrorBanner.vue'
import { useConnectionStore } from '../src/features/connection/store'
import { Badge, Checkbox, SelectField, SelectOption } from '../src/components/kit'
import NavButton from '../src/components/NavButton.vue'
import { TooltipProvider } from 'reka-ui'
import { h } from 'vue'

beforeEach(() => {
  freshPinia()
  fakeCore()
})

function router(path = '/', requiresWrite = true) {
  const r = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div>view</div>' }, meta: { requiresWrite } }] })
  r.push(path)
  return r
}

describe('shared components', () => {
  it('a page header with a count of 0 shows the badge 0', () => {
    expect(mount(PageHeader, { props: { title: 'Sessions', count: 0 } }).get('[data-testid="page-count"]').text()).toBe('0')
    expect(mount(PageHeader, { props: { title: 'Sessions' } }).find('[data-testid="page-count"]').exists()).toBe(false)
  })

  it('a badge that opens what it counts is a button drawn as the badge, and a plain one is text', async () => {
    let opened = 0
    const counting = mount(Badge, { props: { as: 'button', variant: 'secondary' }, attrs: { onClick: () => opened++ }, slots: { default: '3' } })
    expect(counting.element.tagName).toBe('BUTTON')
    expect(counting.attributes()).toMatchObject({ type: 'button', class: 'badge badge-secondary' })
    await counting.trigger('click')
    expect(opened).toBe(1)
    expect(mount(Badge, { slots: { default: '3' } }).element.tagName).toBe('SPAN')
  })

  // The kit draws its check box itself: the roles, states and keys a
  // person and the page's checks rely on.
  it.each<[string, { modelValue: boolean; indeterminate?: boolean; disabled?: boolean }, string, string, boolean[]]>([
    ['unchecked', { modelValue: false }, 'false', 'unchecked', [true]],
    ['checked', { modelValue: true }, 'true', 'checked', [false]],
    ['part of a set', { modelValue: false, indeterminate: true }, 'mixed', 'indeterminate', [true]],
    ['disabled', { modelValue: false, disabled: true }, 'false', 'unchecked', []],
  ])('a %s check box: its state, and what a click asks for', async (_, props, aria, state, asked) => {
    const updates: boolean[] = []
    let clicks = 0
    const w = mount(Checkbox, { props: { ...props, 'onUpdate:modelValue': (v: boolean) => updates.push(v) }, attrs: { 'aria-label': 'Pick', onClick: () => clicks++ } })
    const box = w.get('[role="checkbox"]')
    expect(box.element.tagName).toBe('BUTTON')
    expect(box.attributes()).toMatchObject({ type: 'button', 'aria-checked': aria, 'data-state': state, 'aria-label': 'Pick', class: 'checkbox' })
    expect(box.find('.checkbox-indicator').exists()).toBe(state !== 'unchecked')
    expect(box.attributes('disabled') !== undefined).toBe(!!props.disabled)
    await box.trigger('click')
    expect(updates).toEqual(asked)
    // The caller's own click handler runs too.
    expect(clicks).toBe(props.disabled ? 0 : 1)
    // Enter does not toggle it (Space does, as the button's click).
    const enter = new KeyboardEvent('keydown', { key: 'Enter', cancelable: true })
    box.element.dispatchEvent(enter)
    expect(enter.defaultPrevented).toBe(true)
  })

  it('an IME composition updates the model once, with the final text', async () => {
    const updates: string[] = []
    const w = mount(Input, { props: { modelValue: '', 'onUpdate:modelValue': (v: string | number) => updates.push(String(v)) } })
    const el = w.get('input')
    await el.trigger('compositionstart')
    for (const partial of ['n', 'ni', 'にほ']) {
      ;(el.element as HTMLInputElement).value = partial
      await el.trigger('input')
    }
    ;(el.element as HTMLInputElement).value = '日本'
    await el.trigger('compositionend')
    expect(updates).toEqual(['日本'])
  })

  it('the not-connected state shows nothing while a reconnect runs', async () => {
    const r = router()
    const w = mount(NotConnectedState, { global: { plugins: [r] } })
    expect(w.text()).toContain('Not connected to daemon')
    useConnectionStore().isReconnecting = true
    await nextTick()
    expect(w.text()).toBe('')
  })

  it.each<[Record<string, unknown>, string, string]>([
    [{}, 'Disconnected', 'Offline'],
    [{ isReconnecting: true, reconnectAttempt: 3 }, 'Reconnecting (3)…', 'Reconnecting…'],
    [{ connectingProfileName: 'home' }, 'Connecting to home…', 'Connecting…'],
    [{ connected: true, staleSeconds: 42 }, 'Stalled 42s - waiting…', 'Stalled 42s…'],
    [{ sleeping: true }, 'Sleeping (battery saver)', 'Sleeping'],
    [{ connected: true, connectedAddress: '10.0.0.1:9178' }, '10.0.0.1:9178', '10.0.0.1:9178'],
    // Taken from the core after a reload: neither profile nor address known.
    [{ connected: true }, 'Connected', 'Connected'],
  ])('status line for %j reads %j (compact %j)', (state, text, compact) => {
    Object.assign(useConnectionStore(), state)
    expect(mount(ConnectionStatusLine).get('[data-testid="status-text"]').text()).toBe(text)
    expect(mount(ConnectionStatusLine, { props: { compact: true } }).get('[data-testid="status-text"]').text()).toBe(compact)
  })
})

describe('the error banner', () => {
  it.each([
    ['cannot list the bucket: AccessDenied', 'Cannot list the bucket: AccessDenied'],
    ['Preferred Notes node "box" is offline.', 'Preferred Notes node "box" is offline.'],
  ])('shows %j as %j', (message, shown) => {
    const w = mount(DismissibleErrorBanner, { props: { message } })
    expect(w.get('[role="alert"]').text()).toBe(shown)
  })
})

describe('the connect gate', () => {
  it('covers a write route while offline and leaves others alone', async () => {
    const r = router('/sessions', true)
    await r.isReady()
    const w = mount(LeaderGate, { global: { plugins: [r] }, slots: { default: 'view' } })
    expect(w.find('[data-testid="gate-offline"]').text()).toContain('Connect to a daemon to view cluster status.')
    const notes = router('/notes', false)
    await notes.isReady()
    const w2 = mount(LeaderGate, { global: { plugins: [notes] }, slots: { default: 'view' } })
    expect(w2.find('[data-testid="gate-offline"]').exists()).toBe(false)
  })

  it('shows Reconnecting at once and Cancel after 10 s', async () => {
    vi.useFakeTimers()
    try {
      useConnectionStore().isReconnecting = true
      useConnectionStore().reconnectAttempt = 2
      const r = router('/sessions', true)
      await r.isReady()
      const w = mount(LeaderGate, { global: { plugins: [r] }, slots: { default: 'view' } })
      const layer = () => w.get('[data-testid="gate-busy"]')
      expect(layer().text()).toContain('Reconnecting…')
      expect(layer().text()).toContain('Reconnecting to daemon (attempt 2)…')
      expect(layer().text()).not.toContain('Cancel')
      vi.advanceTimersByTime(10_000)
      await nextTick()
      expect(layer().text()).toContain('Cancel')
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('destructive confirmation', () => {
  it('tells its user before it closes, so what it confirms is still there', async () => {
    const { default: ConfirmDestructiveDialog } = await import('../src/components/ConfirmDestructiveDialog.vue')
    let seen: string | null = 'unset'
    let target: string | null = 'the entry'
    const w = mount(ConfirmDestructiveDialog, {
      props: { open: true, title: 'Delete entry', 'onUpdate:open': (v: boolean) => { if (!v) target = null }, onConfirm: () => { seen = target } },
      attachTo: document.body,
    })
    await nextTick()
    const button = [...document.querySelectorAll('[data-testid="confirm-dialog"] button')].find((b) => b.textContent === 'Delete') as HTMLButtonElement
    button.click()
    await nextTick()
    expect(seen).toBe('the entry')
    expect(target).toBeNull()
    w.unmount()
  })
})

describe('the kit select', () => {
  // Values reka's items cannot take as they are ('' and numbers) come back as
  // they went in; the trigger shows the chosen option and carries its value.
  const Picker = {
    components: { SelectField, SelectOption },
    props: ['modelValue'],
    emits: ['update:modelValue'],
    template: `<label>Interval <SelectField :model-value="modelValue" data-testid="pick" @update:model-value="$emit('update:modelValue', $event)">
      <SelectOption value="">Node default</SelectOption><SelectOption :value="3600">1 hour</SelectOption><SelectOption value="custom" disabled>Custom</SelectOption>
    </SelectField></label>`,
  }
  it.each([
    ['', 'Node default'],
    [3600, '1 hour'],
  ])('the value %j shows %j; choosing gives each option its own value', async (value, text) => {
    const w = mount(Picker, { props: { modelValue: value, 'onUpdate:modelValue': (v: unknown) => w.setProps({ modelValue: v }) }, attachTo: document.body })
    const trigger = w.get('[data-testid="pick"]')
    await flush()
    expect([trigger.text(), trigger.attributes('data-value'), trigger.attributes('role')]).toEqual([text, String(value), 'combobox'])
    expect(await optionsOf(trigger)).toEqual([
      { text: 'Node default', value: '', disabled: false },
      { text: '1 hour', value: '3600', disabled: false },
      { text: 'Custom', value: 'custom', disabled: true },
    ])
    await chooseOption(trigger, value === '' ? '3600' : '')
    expect(w.emitted('update:modelValue')).toEqual([[value === '' ? 3600 : '']])
    w.unmount()
  })

  // An open list's page takes no pointer: a layer of the select's own over it
  // (the body's style, whose change restyles the whole page, is left alone);
  // a press on that layer closes the list.
  it('an open select lays a layer over the page that a press closes it on, and leaves the body as it was', async () => {
    const w = mount(Picker, { props: { modelValue: 3600 }, attachTo: document.body })
    const trigger = w.get('[data-testid="pick"]')
    trigger.element.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
    for (let i = 0; i < 20 && !document.querySelector('[role="listbox"]'); i++) await flush()
    const layer = document.querySelector<HTMLElement>('[data-slot="select-overlay"]')
    expect([!!document.querySelector('[role="listbox"]'), !!layer, document.body.getAttribute('style') ?? '']).toEqual([true, true, ''])
    // The list hears presses outside it from the task after it opened.
    await flush()
    layer!.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, pointerType: 'mouse' }))
    for (let i = 0; i < 20 && document.querySelector('[role="listbox"]'); i++) await flush()
    expect([!!document.querySelector('[role="listbox"]'), !!document.querySelector('[data-slot="select-overlay"]')]).toEqual([false, false])
    w.unmount()
  })
})

// The select's keys, focus and the page around it, as a keyboard user meets them.
describe('the kit select, by keyboard', () => {
  const Fruit = {
    components: { SelectField, SelectOption },
    props: ['modelValue'],
    emits: ['update:modelValue'],
    template: `<SelectField :model-value="modelValue" aria-label="Fruit" data-testid="fruit" @update:model-value="$emit('update:modelValue', $event)">
      <SelectOption :value="1">Apple</SelectOption><SelectOption :value="2">Banana</SelectOption><SelectOption :value="3" disabled>Blueberry</SelectOption>
      <template v-for="[v, name] in [[4, 'Cherry'], [5, 'Cranberry']]" :key="v"><SelectOption :value="v">{{ name }}</SelectOption></template>
    </SelectField>`,
  }
  const press = (k: string) => (document.activeElement ?? document.body).dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }))
  const list = () => document.querySelector<HTMLElement>('[role="listbox"]')
  const focused = () => document.activeElement?.textContent?.trim()
  async function opened(key = 'Enter') {
    const w = mount(Fruit, { props: { modelValue: 2 }, attachTo: document.body })
    const trigger = w.get<HTMLElement>('[data-testid="fruit"]').element
    trigger.focus()
    press(key)
    for (let i = 0; i < 20 && !list(); i++) await flush()
    return { w, trigger }
  }

  // [what, keys pressed in the open list, the option with focus]
  it.each<[string, string[], string]>([
    ['opening focuses the chosen option', [], 'Banana'],
    ['Down skips a disabled option', ['ArrowDown'], 'Cherry'],
    ['Up goes back one', ['ArrowUp'], 'Apple'],
    ['Up stops at the first', ['ArrowUp', 'ArrowUp'], 'Apple'],
    ['End goes to the last', ['End'], 'Cranberry'],
    ['Home goes to the first', ['End', 'Home'], 'Apple'],
    ['a letter finds the next option it starts', ['c'], 'Cherry'],
    ['the same letter again steps on', ['c', 'c'], 'Cranberry'],
    ['letters typed together find a word', ['c', 'r'], 'Cranberry'],
    ['a disabled option is not found', ['b', 'l'], 'Banana'],
  ])('%s', async (_what, keys, option) => {
    const { w } = await opened()
    for (const k of keys) press(k)
    await flush()
    await nextTick()
    expect([focused(), document.activeElement?.getAttribute('role'), document.activeElement?.hasAttribute('data-highlighted')]).toEqual([option, 'option', true])
    w.unmount()
  })

  it.each([['Enter'], [' '], ['ArrowDown'], ['ArrowUp']])('the key %j on the trigger opens the list', async (key) => {
    const { w, trigger } = await opened(key)
    expect([!!list(), trigger.getAttribute('aria-expanded'), trigger.getAttribute('aria-controls')]).toEqual([true, 'true', list()!.id])
    w.unmount()
  })

  // [the keys, the value chosen (none: undefined)]
  it.each<[string[], unknown]>([
    [['ArrowDown', 'Enter'], 4],
    [['ArrowUp', ' '], 1],
    [['ArrowDown', 'Escape'], undefined],
    [['Tab', 'Escape'], undefined],
  ])('%j closes the list with the value %j and gives focus back to the trigger', async (keys, value) => {
    const { w, trigger } = await opened()
    for (const k of keys) press(k)
    for (let i = 0; i < 20 && list(); i++) await flush()
    expect([!!list(), document.activeElement === trigger, w.emitted('update:modelValue')?.[0]?.[0]]).toEqual([false, true, value])
    w.unmount()
  })

  // The pointer: a press on the trigger opens the list; its release chooses
  // nothing unless the pointer moved onto an option first; a later press
  // and release on an option chooses it. What the pointer is over is highlighted.
  const pointer = (el: EventTarget, type: string, y = 10) => el.dispatchEvent(new PointerEvent(type, { bubbles: true, cancelable: true, pointerType: 'mouse', button: 0, clientX: 10, clientY: y }))
  const option = (name: string) => [...document.querySelectorAll<HTMLElement>('[role="option"]')].find((o) => o.textContent?.trim() === name)!
  // [what, after the press on the trigger, the value chosen (none: undefined)]
  it.each<[string, () => void, unknown]>([
    ['released where it was pressed', () => pointer(option('Cherry'), 'pointerup'), undefined],
    ['dragged onto an option and released', () => (pointer(document, 'pointermove', 60), pointer(option('Cherry'), 'pointerup', 60)), 4],
    ['released, then an option pressed and released', () => (pointer(option('Apple'), 'pointerup'), pointer(option('Cherry'), 'pointerdown', 60), pointer(option('Cherry'), 'pointerup', 60)), 4],
  ])('a press on the trigger %s chooses %j', async (_what, then, value) => {
    const w = mount(Fruit, { props: { modelValue: 2 }, attachTo: document.body })
    pointer(w.get('[data-testid="fruit"]').element, 'pointerdown')
    for (let i = 0; i < 20 && !list(); i++) await flush()
    then()
    for (let i = 0; i < 20 && value !== undefined && list(); i++) await flush()
    expect([!!list(), w.emitted('update:modelValue')?.[0]?.[0]]).toEqual([value === undefined, value])
    w.unmount()
  })
  it('the option under the pointer is highlighted, and none once the pointer leaves it', async () => {
    const { w } = await opened()
    pointer(option('Apple'), 'pointermove')
    await nextTick()
    expect([focused(), option('Apple').hasAttribute('data-highlighted'), option('Banana').hasAttribute('data-highlighted')]).toEqual(['Apple', true, false])
    option('Apple').dispatchEvent(new PointerEvent('pointerleave', { pointerType: 'mouse' }))
    await nextTick()
    expect([document.activeElement === list(), document.querySelectorAll('[data-highlighted]').length]).toEqual([true, 0])
    w.unmount()
  })

  // A modal list: the page around it is hidden from screen readers while it
  // is open (live regions stay), and as it was once it closes.
  it('hides the rest of the page from screen readers while open, and only then', async () => {
    const live = document.createElement('div')
    live.setAttribute('aria-live', 'polite')
    const hiddenBefore = document.createElement('div')
    hiddenBefore.setAttribute('aria-hidden', 'true')
    document.body.append(live, hiddenBefore)
    const { w, trigger } = await opened()
    const root = trigger.closest('body > *')!
    expect([root.getAttribute('aria-hidden'), live.getAttribute('aria-hidden'), list()!.closest('[aria-hidden]')]).toEqual(['true', null, null])
    press('Escape')
    for (let i = 0; i < 20 && list(); i++) await flush()
    expect([root.getAttribute('aria-hidden'), hiddenBefore.getAttribute('aria-hidden')]).toEqual([null, 'true'])
    w.unmount()
    live.remove()
    hiddenBefore.remove()
  })

  // The list is outside the dialog's elements: its keys and focus changes
  // are its own, so the dialog neither closes nor takes focus back, whether
  // the list was opened by its trigger's keys or by a press while another
  // field of the dialog had focus.
  it.each<[string, 'key' | 'press']>([
    ['Escape', 'key'], ['Enter', 'key'], ['Escape', 'press'], ['Enter', 'press'],
  ])('in a dialog, %j in the list opened by a %s closes the list and leaves the dialog open', async (key, how) => {
    const { default: Dialog } = await import('../src/components/kit/Dialog.vue')
    const value = { v: 2 as unknown }
    const w = mount({
      components: { Dialog, Fruit },
      setup: () => ({ value, open: ref(true) }),
      template: `<Dialog v-model:open="open" title="Pick" test-id="pick-dialog"><input data-testid="name" /><Fruit :model-value="value.v" @update:model-value="value.v = $event" /></Dialog>`,
    }, { attachTo: document.body })
    for (let i = 0; i < 20 && !document.querySelector('[data-testid="fruit"]'); i++) await flush()
    const trigger = document.querySelector<HTMLElement>('[data-testid="fruit"]')!
    if (how === 'key') {
      trigger.focus()
      press('Enter')
    } else {
      document.querySelector<HTMLElement>('[data-testid="name"]')!.focus()
      pointer(trigger, 'pointerdown')
      pointer(trigger, 'pointerup')
    }
    for (let i = 0; i < 20 && !list(); i++) await flush()
    await flush()
    press('ArrowDown')
    expect(focused()).toBe('Cherry')
    press(key)
    for (let i = 0; i < 20 && list(); i++) await flush()
    await flush()
    expect([!!list(), !!document.querySelector('[data-testid="pick-dialog"]'), document.activeElement === trigger, value.v]).toEqual([false, true, true, key === 'Enter' ? 4 : 2])
    w.unmount()
  })
})

describe('the navigation buttons', () => {
  const settle = { timeout: 30_000, interval: 5 }
  // The navigation's buttons are drawn without their tooltips' parts; the
  // first pointer or focus makes them, and the tooltip then opens as before.
  const tooltipOf = () => document.querySelector('[role="tooltip"]')?.textContent?.trim() ?? null
  // [what, the first event, what follows once the parts are made]
  it.each<[string, (b: HTMLElement) => void, (b: HTMLElement) => void]>([
    // The pointer is still over the button when its tooltip's parts are made.
    ['the pointer comes', (b) => b.dispatchEvent(new PointerEvent('pointerenter', { pointerType: 'mouse' })),
      (b) => b.dispatchEvent(new PointerEvent('pointermove', { bubbles: true, pointerType: 'mouse' }))],
    ['it is focused', (b) => b.focus(), () => {}],
  ])('a navigation button has no tooltip parts until %s, then shows its tooltip', async (what, first, then) => {
    const w = mount({ render: () => h(TooltipProvider, { delayDuration: 0 }, () => h(NavButton, { label: 'Settings', title: 'Settings (S)', testId: 'nav-settings' })) }, { attachTo: document.body })
    try {
      const button = () => document.querySelector<HTMLElement>('[data-testid="nav-settings"]')!
      expect([button().getAttribute('aria-label'), button().hasAttribute('data-state'), tooltipOf()]).toEqual(['Settings', false, null])
      first(button())
      // The parts come in a chunk of their own: on a loaded machine that
      // takes a while. A pointer still over the button keeps moving.
      await vi.waitFor(() => expect(button().hasAttribute('data-state')).toBe(true), settle)
      await vi.waitFor(() => {
        then(button())
        expect([tooltipOf(), button().getAttribute('data-state')]).toEqual(['Settings (S)', expect.stringMatching(/open/)])
      }, settle)
      if (what === 'it is focused') expect(document.activeElement).toBe(button())
    } finally {
      w.unmount()
    }
  })
})

// A list longer than its room has a scroll button at each end it can move
// to; the pointer resting on one moves the list that way.
describe('the kit select, a long list', () => {
  const Long = {
    components: { SelectField, SelectOption },
    template: `<SelectField :model-value="0" aria-label="Number" data-testid="number">
      <SelectOption v-for="n in 30" :key="n" :value="n - 1">Option {{ n }}</SelectOption>
    </SelectField>`,
  }
  const list = () => document.querySelector<HTMLElement>('[role="listbox"]')
  const buttons = () => ['up', 'down'].filter((end) => document.querySelector(`[data-slot="select-scroll-${end}-button"]`))
  // Happy-dom lays nothing out: the list shows 100 px of 600, options 20 px high.
  function laidOut(l: HTMLElement) {
    Object.defineProperty(l, 'scrollHeight', { configurable: true, get: () => 600 })
    Object.defineProperty(l, 'clientHeight', { configurable: true, get: () => 100 })
    let top = 0
    Object.defineProperty(l, 'scrollTop', { configurable: true, get: () => top, set: (v: number) => (top = Math.max(0, Math.min(500, v))) })
    for (const o of l.querySelectorAll('[role="option"]')) Object.defineProperty(o, 'offsetHeight', { configurable: true, get: () => 20 })
  }
  async function until(done: () => boolean) {
    for (let i = 0; i < 200 && !done(); i++) await new Promise((r) => setTimeout(r, 10))
  }

  it('shows the buttons for the ends it can move to, and the pointer on one scrolls', async () => {
    const w = mount(Long, { attachTo: document.body })
    w.get<HTMLElement>('[data-testid="number"]').element.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
    await until(() => !!list())
    const l = list()!
    laidOut(l)
    l.dispatchEvent(new Event('scroll'))
    await until(() => buttons().length > 0)
    expect(buttons()).toEqual(['down'])
    document.querySelector('[data-slot="select-scroll-down-button"]')!.dispatchEvent(new PointerEvent('pointerenter', { pointerType: 'mouse' }))
    await until(() => buttons().includes('up'))
    expect([l.scrollTop > 0, buttons()]).toEqual([true, ['up', 'down']])
    document.querySelector('[data-slot="select-scroll-down-button"]')!.dispatchEvent(new PointerEvent('pointerleave', { pointerType: 'mouse' }))
    l.scrollTop = 500
    l.dispatchEvent(new Event('scroll'))
    await until(() => !buttons().includes('down'))
    expect(buttons()).toEqual(['up'])
    w.unmount()
  })
})

// The list is fixed to the window, the trigger moves with what scrolls around
// it: by focus, by code, or a phone's keyboard that shrinks the visible part.
describe('the kit select, when the page around it moves', () => {
  const Boxed = {
    components: { SelectField, SelectOption },
    template: `<div data-testid="box" style="overflow: auto; height: 200px"><SelectField :model-value="1" aria-label="Number" data-testid="number">
      <SelectOption :value="1">One</SelectOption><SelectOption :value="2">Two</SelectOption>
    </SelectField></div>`,
  }
  const list = () => document.querySelector<HTMLElement>('[role="listbox"]')
  const box = (top: number, left = 0) => ({ top, left, bottom: top + 24, right: left + 200, width: 200, height: 24, x: left, y: top }) as DOMRect
  // Happy-dom lays nothing out: the trigger's box is what each case says; the container shows 80 to 680 px of the window.
  async function opened() {
    const w = mount(Boxed, { attachTo: document.body })
    const trigger = w.get<HTMLElement>('[data-testid="number"]').element
    const container = w.get<HTMLElement>('[data-testid="box"]').element
    let at = box(100, 20)
    trigger.getBoundingClientRect = () => at
    container.getBoundingClientRect = () => ({ top: 80, left: 0, bottom: 680, right: 1024, width: 1024, height: 600, x: 0, y: 80 }) as DOMRect
    trigger.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }))
    for (let i = 0; i < 20 && !list(); i++) await flush()
    return { w, container, move: (r: DOMRect) => (at = r) }
  }
  const placed = () => ({ top: list()?.style.top, left: list()?.style.left, maxHeight: list()?.style.maxHeight })

  function fakeViewport(height: number) {
    const v = Object.assign(new EventTarget(), { offsetTop: 0, offsetLeft: 0, width: 1024, height })
    Object.defineProperty(window, 'visualViewport', { configurable: true, value: v })
    return v
  }
  const dropViewport = () => delete (window as { visualViewport?: unknown }).visualViewport

  it.each([
    ['its container scrolled by code', (c: HTMLElement) => c.dispatchEvent(new Event('scroll'))],
    ['the page scrolled', () => document.dispatchEvent(new Event('scroll'))],
  ])('follows its trigger when %s', async (_, scrolled) => {
    const { w, container, move } = await opened()
    expect(placed()).toEqual({ top: '128px', left: '20px', maxHeight: `${768 - 124 - 8}px` })
    move(box(90, 30))
    scrolled(container)
    expect(placed()).toEqual({ top: '118px', left: '30px', maxHeight: `${768 - 114 - 8}px` })
    w.unmount()
  })

  it('follows its trigger when the page lays itself out anew after a window resize', async () => {
    const { w, move } = await opened()
    // The views hear the resize after the list does, and move the trigger as they redraw.
    window.dispatchEvent(new Event('resize'))
    move(box(300, 260))
    await new Promise((r) => requestAnimationFrame(() => r(undefined)))
    await flush()
    expect(placed()).toEqual({ top: '328px', left: '260px', maxHeight: `${768 - 324 - 8}px` })
    w.unmount()
  })

  it('keeps within the visible part when a phone keyboard shrinks it, and comes back with it', async () => {
    const v = fakeViewport(768)
    try {
      const { w } = await opened()
      expect(placed().maxHeight).toBe(`${768 - 124 - 8}px`)
      v.height = 300
      v.dispatchEvent(new Event('resize'))
      expect(placed()).toEqual({ top: '128px', left: '20px', maxHeight: `${300 - 124 - 8}px` })
      // The shrunk view panned down the page: the list keeps within what shows.
      Object.assign(v, { offsetTop: 50 })
      v.dispatchEvent(new Event('scroll'))
      expect(placed().maxHeight).toBe(`${350 - 124 - 8}px`)
      v.height = 768
      Object.assign(v, { offsetTop: 0 })
      v.dispatchEvent(new Event('resize'))
      expect(placed().maxHeight).toBe(`${768 - 124 - 8}px`)
      w.unmount()
    } finally {
      dropViewport()
    }
  })

  it.each([
    ['scrolled out of its container', false],
    ['hidden under a phone keyboard', true],
  ])('closes once its trigger is %s, and gives it focus back', async (_, keyboard) => {
    const v = keyboard ? fakeViewport(768) : null
    try {
      const { w, container, move } = await opened()
      expect(list()).not.toBeNull()
      if (v) {
        move(box(500))
        v.height = 300
        v.dispatchEvent(new Event('resize'))
      } else {
        // Still inside the window, but above what the container shows.
        move(box(20))
        container.dispatchEvent(new Event('scroll'))
      }
      for (let i = 0; i < 20 && list(); i++) await flush()
      expect([list(), document.activeElement?.getAttribute('data-testid')]).toEqual([null, 'number'])
      w.unmount()
    } finally {
      dropViewport()
    }
  })
})
