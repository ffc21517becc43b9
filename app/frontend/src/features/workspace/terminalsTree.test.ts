import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { fakeCore, freshPinia } from '../../../tests/helpers'
import { useSessionsStore } from '../sessions/store'
import TerminalsTree from './TerminalsTree.vue'
import type { SessionInfo } from '../../stores/types'

const s = (id: string, dir: string): SessionInfo => ({ id, mode: 'pty', working_dir: dir, created_at: `2026-01-01T00:00:0${id}Z` })

function mountTree(router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div />' } }] })) {
  return mount(TerminalsTree, { props: { collapsed: false }, global: { plugins: [router] }, attachTo: document.body })
}
const many = (n: number, dir: string) =>
  Array.from({ length: n }, (_, i) => ({ ...s(String(i), dir), name: `t-${String(i).padStart(3, '0')}`, created_at: new Date(Date.UTC(2026, 0, 1, 0, 0, i)).toISOString() }))
const rowIds = (w: ReturnType<typeof mountTree>) => w.findAll('[data-testid^="tree-session-"]').map((r) => r.attributes('data-testid')!.slice('tree-session-'.length))

beforeEach(() => {
  freshPinia()
  fakeCore()
})

describe('terminals tree', () => {
  it('the "Terminals" header folds the whole tree, and the fold is kept for the next page', async () => {
    useSessionsStore().handleSessionList({ sessions: [s('1', '/w/app'), s('2', '/w/lib')] })
    const w = mountTree()
    await nextTick()
    const header = w.get('[data-testid="terminals-tree-header"]')
    expect(header.text()).toContain('Terminals')
    expect(header.attributes('aria-expanded')).toBe('true')
    expect(w.findAll('[data-testid^="tree-session-"]')).toHaveLength(2)

    await header.trigger('click')
    expect(w.findAll('[data-testid^="tree-session-"]')).toHaveLength(0)
    expect(w.findAll('[data-testid^="tree-group-"]')).toHaveLength(0)
    expect(header.attributes('aria-expanded')).toBe('false')
    expect(localStorage.getItem('terminals-tree:header-collapsed')).toBe('true')
    // Folding is not navigating: the header stays where it is.
    expect(w.find('[data-testid="tree-new-session"]').exists()).toBe(true)
    w.unmount()

    const again = mountTree()
    await nextTick()
    expect(again.findAll('[data-testid^="tree-session-"]')).toHaveLength(0)
    await again.get('[data-testid="terminals-tree-header"]').trigger('click')
    expect(again.findAll('[data-testid^="tree-session-"]')).toHaveLength(2)
    expect(localStorage.getItem('terminals-tree:header-collapsed')).toBe('false')
    again.unmount()
  })

  describe('with hundreds of sessions', () => {
    afterEach(() => vi.useRealTimers())

    it('draws them a batch at a time down to the last, in the stored order, and a row deep in the list opens and shows selected', async () => {
      vi.useFakeTimers()
      const list = many(150, '/w/app')
      // The user's order puts the last three first.
      localStorage.setItem('terminals-tree:session-order', JSON.stringify({ '/w/app': ['149', '148', '147'] }))
      useSessionsStore().handleSessionList({ sessions: list })
      const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div />' } }] })
      await router.push('/sessions')
      const w = mountTree(router)
      await nextTick()
      const first = rowIds(w).length
      expect(first).toBeGreaterThan(0)
      expect(first).toBeLessThan(150)
      await vi.runAllTimersAsync()
      expect(rowIds(w)).toEqual(['149', '148', '147', ...list.slice(0, 147).map((x) => x.id)])

      await w.get('[data-testid="tree-session-120"]').trigger('click')
      await vi.runAllTimersAsync()
      expect(router.currentRoute.value.path).toBe('/workspace')
      expect(w.get('[data-testid="tree-session-120"]').attributes('aria-selected')).toBe('true')
      expect(w.findAll('[aria-selected="true"]')).toHaveLength(1)
      w.unmount()
    })
  })
})
