// A stand-in app core for store tests: records every command and answers
// from a table of handlers; events are delivered through the real bridge.
import { setActivePinia, createPinia } from 'pinia'
import { deliverForTests, setTransportForTests } from '../src/bridge'

export type Handler = (args: Record<string, any>) => unknown

export function fakeCore(handlers: Record<string, Handler> = {}) {
  const calls: { cmd: string; args: Record<string, any> }[] = []
  setTransportForTests({
    kind: 'devhost',
    async call(cmd, args) {
      calls.push({ cmd, args })
      const h = handlers[cmd]
      if (!h) return null
      return await h(args)
    },
  })
  return {
    calls,
    handlers,
    named: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    emit: (event: string, payload: unknown) => deliverForTests([{ event, payload }]),
  }
}

export function freshPinia() {
  localStorage.clear()
  sessionStorage.clear()
  setActivePinia(createPinia())
}

export const flush = () => new Promise((r) => setTimeout(r, 0))

// The kit's select, driven by keyboard as a user does: its options are in the
// document only while it is open.
type Target = Element | { element: Element }
const elementOf = (t: Target) => ('element' in t ? t.element : t)
const key = (el: Element, k: string) => el.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true }))
const openOptions = () => [...document.querySelectorAll<HTMLElement>('[role="listbox"] [role="option"]')]

async function openSelect(trigger: Target): Promise<HTMLElement[]> {
  key(elementOf(trigger), 'Enter')
  for (let i = 0; i < 20 && !openOptions().length; i++) await flush()
  return openOptions()
}

/** The options of a kit select: their text, value and whether they can be chosen. */
export async function optionsOf(trigger: Target): Promise<{ text: string; value: string; disabled: boolean }[]> {
  const options = (await openSelect(trigger)).map((o) => ({ text: o.textContent?.trim() ?? '', value: o.dataset.value ?? '', disabled: o.hasAttribute('data-disabled') }))
  key(document.querySelector('[role="listbox"]') ?? document.body, 'Escape')
  for (let i = 0; i < 20 && openOptions().length; i++) await flush()
  return options
}

/** Chooses the option of `value` in a kit select. */
export async function chooseOption(trigger: Target, value: string) {
  const option = (await openSelect(trigger)).find((o) => o.dataset.value === value)
  if (!option) throw new Error(`no option ${value} in ${openOptions().map((o) => o.dataset.value).join(', ')}`)
  key(option, 'Enter')
  for (let i = 0; i < 20 && openOptions().length; i++) await flush()
}
