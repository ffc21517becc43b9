// The toaster is made after the first screen: what was raised before it
// came still shows, and every operation of the toast API goes to the
// library as before (promise and loading included).
import { afterEach, describe, expect, it } from 'vitest'
import { mount, type VueWrapper } from '@vue/test-utils'
import { defineComponent, h, markRaw, nextTick } from 'vue'
import { toast as sonner } from 'vue-sonner'
import AppToaster from '../src/components/AppToaster.vue'
import { toast } from '../src/lib/toast'

const shown = () => [...document.querySelectorAll('[data-sonner-toast]')].map((t) => t.textContent ?? '')
async function until(what: () => boolean) {
  while (!what()) await new Promise((r) => setTimeout(r, 10))
}

let made: VueWrapper | null = null
afterEach(() => {
  made?.unmount()
  made = null
  sonner.dismiss()
})
const makeToaster = () => (made = mount(AppToaster, { attachTo: document.body }))

describe('the toaster made after the first screen', () => {
  it('shows what was raised before it was made, and no toast dismissed meanwhile', async () => {
    toast.error('Connect failed')
    const loading = toast.loading('Uploading a.txt…')
    let settle: (v: string) => void = () => {}
    const done = toast.promise(new Promise<string>((r) => (settle = r)), { loading: 'Saving…', success: (v: string) => `Saved ${v}` })
    const gone = toast.info('Gone before the toaster')
    toast.dismiss(gone)
    toast.custom(markRaw(defineComponent({ render: () => h('span', 'A custom one') })))
    makeToaster()
    await until(() => shown().length === 4)
    const texts = shown().join('|')
    for (const t of ['Connect failed', 'Uploading a.txt…', 'Saving…', 'A custom one']) expect(texts).toContain(t)
    expect(texts).not.toContain('Gone before the toaster')
    // The operations answer as the library's own: an id to update, a promise to unwrap.
    toast.success('Uploaded a.txt', { id: loading })
    settle('b.txt')
    await expect(done?.unwrap()).resolves.toBe('b.txt')
    await until(() => shown().join('|').includes('Saved b.txt') && shown().join('|').includes('Uploaded a.txt'))
    expect(shown()).toHaveLength(4)
  })

  it('shows what is raised once it is there', async () => {
    makeToaster()
    await nextTick()
    toast.warning('Disk almost full')
    await until(() => shown().some((t) => t.includes('Disk almost full')))
  })
})

describe('where the toasts go', () => {
  const real = window.matchMedia
  afterEach(() => {
    window.matchMedia = real
  })
  // A window of this width, as the toaster's media query sees it.
  const windowOf = (width: number) => {
    window.matchMedia = ((q: string) => ({
      matches: q === '(max-width: 767px)' ? width <= 767 : false,
      media: q,
      addEventListener() {},
      removeEventListener() {},
    })) as unknown as typeof window.matchMedia
  }
  const placed = () => {
    const list = document.querySelector<HTMLElement>('[data-sonner-toaster]')!
    return { x: list.dataset.xPosition, y: list.dataset.yPosition, top: list.style.getPropertyValue('--offset-top') }
  }
  it.each([
    // A narrow window keeps its composer along the bottom: toasts go below the header.
    [412, { x: 'center', y: 'top', top: 'calc(2.75rem + var(--sat, 0px) + .5rem)' }],
    [1280, { x: 'right', y: 'bottom', top: '24px' }],
  ])('at %i pixels wide', async (width, expected) => {
    windowOf(width)
    makeToaster()
    toast.info('Where am I')
    await until(() => shown().some((t) => t.includes('Where am I')))
    expect(placed()).toEqual(expected)
  })
})
