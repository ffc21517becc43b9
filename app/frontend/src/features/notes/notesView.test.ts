import { describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('../../lib/toast', () => {
  const make = () => (text: string) => (toasts.push(text), text)
  return { toast: Object.assign(make(), { error: make(), warning: make(), info: make(), success: make(), loading: make(), dismiss: () => {} }) }
})
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { useClusterStore } from '../cluster/store'
import { useConnectionStore } from '../connection/store'
import { useNotesStore } from './store'

const settle = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 5))
  await flush()
}
async function until(check: () => boolean) {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((r) => setTimeout(r, 10))
  return check()
}

describe('notes view', () => {
  it('while the connection comes back the page says so instead of showing nothing', async () => {
    freshPinia()
    document.body.innerHTML = ''
    fakeCore()
    const { mount } = await import('@vue/test-utils')
    const { createMemoryHistory, createRouter } = await import('vue-router')
    const NotesView = (await import('./NotesView.vue')).default
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div />' } }] })
    await router.push('/notes')
    const conn = useConnectionStore()
    conn.isReconnecting = true
    conn.reconnectAttempt = 2
    const w = mount(NotesView, { global: { plugins: [router] }, attachTo: document.body })
    await settle()
    expect(w.get('[data-testid="notes-reconnecting"]').text()).toContain('Reconnecting (attempt 2)...')
    w.unmount()
  // The first mount of the page loads the editor's modules: slow on a loaded machine.
  }, 30_000)

  it('after "Create" the focus is in the new note, so what the user types next goes into it', async () => {
    freshPinia()
    document.body.innerHTML = ''
    const core = fakeCore({
      create_note: (a) => setTimeout(() => useNotesStore().onNoteActionResult({ request_id: a.requestId })),
      read_note: (a) => setTimeout(() => useNotesStore().onNoteContent({ path: a.path, content: '', sha256: 'h0' })),
    })
    const { mount } = await import('@vue/test-utils')
    const { createMemoryHistory, createRouter } = await import('vue-router')
    const NotesView = (await import('./NotesView.vue')).default
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div />' } }] })
    await router.push('/notes')
    useConnectionStore().connected = true
    useClusterStore().handleClusterStatus({ cluster: { node_id: 'self', display_name: 'Desk', peers: [] } as never })
    const w = mount(NotesView, { global: { plugins: [router] }, attachTo: document.body })
    await settle()
    const newButton = document.querySelector<HTMLButtonElement>('[data-testid="notes-new"]')!
    newButton.focus()
    newButton.click()
    await settle()
    const field = document.querySelector<HTMLInputElement>('[data-testid="notes-path-dialog"] input')!
    field.value = 'ideas/plan'
    field.dispatchEvent(new Event('input'))
    await flush()
    field.form!.requestSubmit()
    expect(await until(() => !document.querySelector('[data-testid="notes-path-dialog"]'))).toBe(true)
    expect(core.named('create_note').map((c) => c.args.path)).toEqual(['ideas/plan.md'])
    expect(await until(() => !!document.activeElement?.closest('[data-testid="note-source"]'))).toBe(true)
    expect(document.activeElement).not.toBe(newButton)
    w.unmount()
  })
})

describe('note editor pane', () => {
  it('"Saved" and "Overwritten" follow the daemon\'s answers to the writes', async () => {
    freshPinia()
    document.body.innerHTML = ''
    toasts.length = 0
    fakeCore()
    const notes = useNotesStore()
    const { mount } = await import('@vue/test-utils')
    const NoteEditorPane = (await import('./NoteEditorPane.vue')).default
    await notes.openNote('a.md')
    notes.onNoteContent({ path: 'a.md', content: 'first', sha256: 'v1' })
    const w = mount(NoteEditorPane, { props: { viewMode: 'source', fontSize: 14, wide: true }, attachTo: document.body })
    await settle()
    const button = (label: string) => [...document.querySelectorAll<HTMLButtonElement>('[data-testid="note-pane"] button')].find((b) => b.textContent?.trim() === label)!
    // Each step: a click, then the daemon's answer; the toasts so far after it.
    const step = async (label: string, answer: () => void) => {
      button(label).click()
      await settle()
      answer()
      await settle()
      return [...toasts]
    }
    notes.setCurrent('first and mine')
    await flush()
    expect(await step('Save', () => notes.onNoteSaved({ path: 'a.md', sha256: 'v2' }))).toEqual(['Saved'])
    notes.setCurrent('second')
    await flush()
    expect(await step('Save', () => notes.onNoteWriteConflict({ path: 'a.md', current_sha256: 'v9' }))).toEqual(['Saved'])
    expect(await step('Overwrite', () => notes.onNoteSaved({ path: 'a.md', sha256: 'v10' }))).toEqual(['Saved', 'Overwritten'])
    w.unmount()
  })
})
