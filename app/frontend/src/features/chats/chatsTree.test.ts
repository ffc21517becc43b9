import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { fakeCore, freshPinia } from '../../../tests/helpers'
import { useChatsStore, type ChatInfo } from './store'
import { useConnectionStore } from '../connection/store'
import ChatsTree from './ChatsTree.vue'

const chat = (i: number, extra: Partial<ChatInfo> = {}): ChatInfo => ({
  id: `c${i}`, project_id: null, title: `Chat ${i}`, provider: 'claude', model: null, permission_mode: null, mcp_servers: null,
  workspace_kind: 'dedicated', workspace_dir: `/home/me/vesk-chats/w-${String(i).padStart(3, '0')}`, session_id: null, attachments: [],
  is_working: false, last_answer_at: null, created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z', ...extra,
})
const N = 150

async function tree(at = '/chats') {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div />' } }] })
  await router.push(at)
  useConnectionStore().connected = true
  const chats = useChatsStore()
  chats.handleChatList({ chats: Array.from({ length: N }, (_, i) => chat(i)) })
  const w = mount(ChatsTree, { global: { plugins: [router] }, attachTo: document.body })
  return { w, chats, router }
}
const titles = (w: ReturnType<typeof mount>) => w.findAll('[data-testid="chat-row"]').map((r) => r.find('.grow').text())
const menuItems = () => [...document.querySelectorAll('[role="menuitem"]')].map((e) => e.textContent?.trim())
// Menus keep timers of their own running: a little time, not every timer.
const settle = () => vi.advanceTimersByTimeAsync(50)
async function rightClick(el: Element) {
  el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 }))
  await settle()
}

describe('the chats tree with hundreds of chats', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    freshPinia()
    fakeCore({ list_directory: () => ({ path: '/home/me', entries: [] }) })
    document.body.innerHTML = ''
  })
  afterEach(() => vi.useRealTimers())

  it('draws every workspace a batch at a time, in their order, and marks the chat selected deep in the list', async () => {
    const { w, chats, router } = await tree()
    await nextTick()
    expect(titles(w).length).toBeLessThan(N)
    await vi.runAllTimersAsync()
    expect(titles(w)).toEqual(Array.from({ length: N }, (_, i) => `Chat ${i}`))
    chats.selectedChatId = 'c140'
    await nextTick()
    expect(w.findAll('[aria-current="true"]').map((r) => r.attributes('data-chat-id'))).toEqual(['c140'])
    // Off /chats no row is current.
    await router.push('/sessions')
    await nextTick()
    expect(w.findAll('[aria-current="true"]')).toHaveLength(0)
    w.unmount()
  })

  it('the one context menu offers a chat row its item and a workspace header its items, and nothing between rows', async () => {
    const { w } = await tree()
    await vi.runAllTimersAsync()
    await rightClick(w.get('[data-chat-id="c120"]').element)
    expect(menuItems()).toEqual(['Delete chat'])
    ;(document.querySelector('[role="menuitem"]') as HTMLElement).click()
    await settle()
    expect(document.body.textContent).toContain("'Chat 120' and its saved transcript will be permanently deleted.")
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await settle()

    await rightClick(w.get('[data-testid="chat-group-w-130"] .group button').element)
    expect(menuItems()).toEqual(['New chat in w-130', 'Collapse workspace', 'Delete workspace'])
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))
    await settle()

    const between = new MouseEvent('contextmenu', { bubbles: true, cancelable: true })
    w.get('ul.tree').element.dispatchEvent(between)
    await settle()
    expect(between.defaultPrevented).toBe(false)
    w.unmount()
  })
})
