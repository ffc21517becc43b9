import { beforeEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { fakeCore, freshPinia } from '../../../tests/helpers'
import { useSessionsStore } from '../sessions/store'
import TerminalsTree from './TerminalsTree.vue'
import type { SessionInfo } from '../../stores/types'

const s = (id: string, dir: string): SessionInfo => ({ id, mode: 'pty', working_dir: dir, created_at: `2026-01-01T00:00:0${id}Z` })

function mountTree() {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div />' } }] })
  return mount(TerminalsTree, { props: { collapsed: false }, global: { plugins: [router] }, attachTo: document.body })
}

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

})
