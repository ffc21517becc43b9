import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { fakeCore, freshPinia } from '../../../tests/helpers'
import { useNotesStore, type NoteEntry } from './store'
import NotesTree from './NotesTree.vue'

const N = 150
const file = (path: string): NoteEntry => ({ name: path.split('/').pop()!, path, kind: 'file', size: 1, modified: null, is_symlink_dir: false } as NoteEntry)
const dir = (path: string): NoteEntry => ({ ...file(path), kind: 'dir' })
const name = (i: number) => `note-${String(i).padStart(3, '0')}.md`

function tree() {
  useNotesStore().onNoteList({ node_id: null, vault_dir: '/v', entries: [dir('deep'), ...Array.from({ length: N }, (_, i) => file(`deep/${name(i)}`))] })
  return mount(NotesTree, { props: { collapsed: new Set<string>(), canHide: false }, attachTo: document.body })
}
const paths = (w: ReturnType<typeof tree>) => w.findAll('[data-path]').map((r) => r.attributes('data-path'))
const menuItems = () => [...document.querySelectorAll('[role="menuitem"]')].map((e) => e.textContent?.trim())

describe('the notes file list of a big vault', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    freshPinia()
    fakeCore()
    document.body.innerHTML = ''
  })
  afterEach(() => vi.useRealTimers())

  it('draws every entry a batch at a time, and the open note deep in the list shows open', async () => {
    const w = tree()
    await nextTick()
    expect(paths(w).length).toBeLessThan(N + 1)
    await vi.runAllTimersAsync()
    expect(paths(w)).toEqual(['deep', ...Array.from({ length: N }, (_, i) => `deep/${name(i)}`)])
    useNotesStore().openPath = `deep/${name(140)}`
    await nextTick()
    expect(w.findAll('.notes-row.active').map((r) => r.attributes('data-path'))).toEqual([`deep/${name(140)}`])
    w.unmount()
  })

  it('a filter shows matches beyond the first batch with their folder, and clearing it brings every entry back', async () => {
    const w = tree()
    await vi.runAllTimersAsync()
    await w.get('[data-testid="notes-filter"]').setValue('note-14')
    await vi.runAllTimersAsync()
    expect(paths(w)).toEqual(['deep', ...Array.from({ length: 10 }, (_, i) => `deep/${name(140 + i)}`)])
    expect(w.text()).toContain('10 matches')
    await w.get('[data-testid="notes-filter"]').setValue('')
    await vi.runAllTimersAsync()
    expect(paths(w)).toHaveLength(N + 1)
    w.unmount()
  })

  it('a row\'s "…" button opens the list\'s menu with that row\'s items', async () => {
    const w = tree()
    await vi.runAllTimersAsync()
    const button = w.get(`[aria-label="Actions for ${name(120)}"]`)
    await button.trigger('click')
    await vi.advanceTimersByTimeAsync(50)
    expect(menuItems()).toEqual(['Open', 'Collapse all', 'Expand all', 'Copy path', 'Copy full path', 'Rename', 'Delete'])
    expect(button.attributes('data-state')).toBe('open')
    // The row itself did not open.
    expect(useNotesStore().openPath).toBeNull()
    ;([...document.querySelectorAll('[role="menuitem"]')].find((e) => e.textContent?.trim() === 'Rename') as HTMLElement).click()
    await vi.advanceTimersByTimeAsync(50)
    expect(w.emitted('rename')?.[0]).toEqual([expect.objectContaining({ path: `deep/${name(120)}` })])
    w.unmount()
  })
})
