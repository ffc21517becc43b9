import { beforeEach, describe, expect, it } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { createMemoryHistory, createRouter } from 'vue-router'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { useChatsStore, type ChatInfo } from './store'
import { useConnectionStore } from '../connection/store'
import { resetTranscriptCache } from '../agents/transcript'
import ChatsView from './ChatsView.vue'
import { attachmentItems, noteAttachment } from './attach'
import { useFilesFsStore } from '../files/filesFs'
import { useClusterStore } from '../cluster/store'

const j = (v: unknown) => JSON.stringify(v)
const chat = (extra: Partial<ChatInfo> = {}): ChatInfo => ({
  id: 'c1', project_id: null, title: 'Plans', provider: 'claude', model: null, permission_mode: null, mcp_servers: null,
  workspace_kind: 'dedicated', workspace_dir: '/w/plans', session_id: 's1', attachments: [], is_working: false, last_answer_at: null,
  created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z', ...extra,
})
let core: ReturnType<typeof fakeCore>

beforeEach(() => {
  freshPinia()
  resetTranscriptCache()
  core = fakeCore({ list_directory: () => ({ path: '/home/me', entries: [] }) })
  document.body.innerHTML = ''
})

async function view(c: ChatInfo, lines: string[], at = '/chats') {
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', name: 'any', component: { template: '<div />' } }] })
  await router.push(at)
  const chats = useChatsStore()
  useConnectionStore().connected = true
  chats.handleChatList({ chats: [c] })
  chats.selectedChatId = c.id
  chats.handleChatHistory({ chat: c, lines, append: false })
  const w = mount(ChatsView, { global: { plugins: [router] }, attachTo: document.body })
  await flush()
  return { w, chats, router }
}

describe('the chats view', () => {
  it('sends from the composer, shows the transcript, and stops a running reply', async () => {
    const { w, chats } = await view(chat(), [])
    expect(w.get('[data-testid="chat-title"]').text()).toBe('Plans')
    expect(w.text()).toContain('Ask anything. This chat is independent of your repositories.')
    await w.get('[data-testid="chat-message"]').setValue('hello agent')
    await w.get('[data-testid="chat-message"]').trigger('keydown', { key: 'Enter' })
    await flush()
    expect(core.named('chat_send')[0].args).toEqual({ chatId: 'c1', text: 'hello agent', linkedNotes: [], files: [] })
    chats.handleChatHistory({ chat: chat({ is_working: true }), lines: [j({ type: 'vesk_user', text: 'hello agent', at: Date.now() }), j({ type: 'system', subtype: 'init' })], append: true })
    await flush()
    expect(w.get('[data-testid="chat-user-message"]').text()).toBe('hello agent')
    await w.get('[data-testid="chat-stop"]').trigger('click')
    await flush()
    expect(core.named('chat_stop')[0].args).toEqual({ chatId: 'c1' })
    w.unmount()
  })

  it('approving a permission request sends its id; a failed approval clears the pending mark', async () => {
    core.handlers.chat_approve_permissions = () => { throw new Error('nothing is waiting') }
    const lines = [
      j({ type: 'vesk_user', text: 'go', at: Date.now() }), j({ type: 'system', subtype: 'init' }),
      j({ type: 'control_request', request_id: 'r1', request: { subtype: 'can_use_tool', tool_use_id: 'u1', tool_name: 'Bash', input: { command: 'ls' } } }),
    ]
    const { w } = await view(chat({ is_working: true }), lines)
    await w.get('[data-testid="chat-approve"]').trigger('click')
    await flush()
    expect(core.named('chat_approve_permissions')[0].args).toEqual({ chatId: 'c1', requestIds: ['r1'], answers: {} })
    await nextTick()
    expect(w.get('[data-testid="chat-approve"]').text()).toBe('Allow & continue')
    w.unmount()
  })

  it('an attachment shows its status as the daemon reports it', async () => {
    const a = { id: 'a1', node_id: null, node_label: 'box', path: '/w/notes.txt', kind: 'file' as const, added_at: '2026-01-01T00:00:00Z' }
    const { w, chats } = await view(chat({ attachments: [a] }), [])
    expect(w.get('[data-testid="chat-attachment-status"]').text()).toBe('Node online')
    chats.handleChatAttachmentStatuses({ chat_id: 'c1', statuses: [{ attachment: a, availability: 'unavailable', cached_at: null, file_count: null, message: 'gone' }] })
    await nextTick()
    expect(w.get('[data-testid="chat-attachment-status"]').text()).toBe('Unavailable - gone')
    w.unmount()
  })

  it('Attach opens the picker in context mode; picked items go to the chat, the connected node as none', async () => {
    core.handlers.fs_list = ({ path }) =>
      useFilesFsStore().onFsList({ node_id: '', path: path ?? '/home/me', parent: '/home', entries: [{ name: 'plan.md', path: '/home/me/plan.md', kind: 'file', size: 9 }] })
    useClusterStore().handleClusterStatus({ cluster: { node_id: 'n1', display_name: 'box', peers: [] } as never })
    const { w } = await view(chat(), [])
    await w.get('[data-testid="chat-attach"]').trigger('click')
    await flush()
    const picker = document.querySelector('[data-testid="fs-picker"]')!
    expect(picker.textContent).toContain('Attach context')
    expect(picker.textContent).toContain('Pick files and folders on any node. They stay linked to this chat.')
    ;(document.querySelector('[data-testid="fs-toggle-plan.md"]') as HTMLElement).click()
    await flush()
    ;(document.querySelector('[data-testid="fs-add"]') as HTMLElement).click()
    await flush()
    expect(core.named('chat_add_attachments')[0].args).toEqual({
      chatId: 'c1', items: [{ node_id: null, node_label: 'box', path: '/home/me/plan.md', kind: 'file' }],
    })
    w.unmount()
  })

  it('?new=notes&note= goes back to /chats, where the view made for that path opens the new-chat dialog and links the note to the notes chat made', async () => {
    const notesChat = chat({ id: 'n1', workspace_kind: 'notes', workspace_dir: '/vault' })
    const first = await view(chat(), [], '/chats?new=notes&note=ideas/todo.md')
    expect(first.router.currentRoute.value.fullPath).toBe('/chats')
    // The app makes the view anew for the new path.
    first.w.unmount()
    const { w, chats } = await view(chat(), [])
    expect(document.querySelector('[data-testid="new-chat-dialog"]')).not.toBeNull()
    chats.handleChatList({ chats: [chat(), notesChat] })
    chats.selectedChatId = 'n1'
    await flush()
    expect(core.named('chat_add_attachments')[0].args).toEqual({
      chatId: 'n1', items: [{ node_id: null, node_label: 'Notes vault', path: '/vault/ideas/todo.md', kind: 'file' }],
    })
    w.unmount()
  })
})

describe('a chat whose agent will not start', () => {
  // The daemon says why and ends the turn (not working, an answer time after
  // the prompt) with no reply: the view must not go on "Starting…".
  it('shows the error, ends the working line and offers Send again', async () => {
    const at = Date.parse('2026-01-01T00:00:10Z')
    const lines = [j({ type: 'vesk_user', text: 'hello codex', at }), j({ type: 'stderr', data: 'starting codex Caused by: No such file or directory' })]
    const { w } = await view(chat({ provider: 'codex', is_working: false, last_answer_at: '2026-01-01T00:00:10.200Z' }), lines)
    expect(w.text()).toContain('No such file or directory')
    expect(w.find('[data-testid="chat-working"]').exists()).toBe(false)
    expect(w.find('[data-testid="chat-stop"]').exists()).toBe(false)
    expect(w.find('[data-testid="chat-stopped"]').exists()).toBe(true)
    w.unmount()
  })
})

describe('the chat header', () => {
  it.each([
    ['a wide screen', true],
    ['a narrow screen', false],
  ])('on %s the header actions are icons, gathered in "Chat actions" when narrow', async (_, wide) => {
    const real = window.matchMedia
    window.matchMedia = ((q: string) => ({ matches: q.includes('min-width') ? wide : false, media: q, addEventListener() {}, removeEventListener() {} })) as any
    try {
      const { w } = await view(chat(), [])
      const header = w.get('.chat-header')
      expect(header.text()).not.toMatch(/[\u2600-\u27bf]|\p{Extended_Pictographic}/u)
      expect(header.find('[aria-label="Rename chat"]').exists()).toBe(wide)
      expect(header.find('[aria-label="Chat actions"]').exists()).toBe(!wide)
      if (wide) expect(header.get('[aria-label="Delete chat"]').find('svg').exists()).toBe(true)
      else {
        await header.get('[aria-label="Chat actions"]').trigger('keydown', { key: 'Enter' })
        await flush()
        const items = [...document.querySelectorAll('[role="menuitem"]')]
        expect(items.map((i) => i.textContent?.trim())).toEqual(['Chat settings', 'Rename chat', 'Delete chat'])
        ;(items[1] as HTMLElement).click()
        await flush()
        expect(document.body.textContent).toContain('Chat title')
      }
      w.unmount()
    } finally {
      window.matchMedia = real
    }
  })
})

describe('attachment items', () => {
  it.each([
    [{ nodeId: 'n1', nodeLabel: 'box', path: '/a', kind: 'file' }, null],
    [{ nodeId: 'n2', nodeLabel: 'peer', path: '/a', kind: 'dir' }, 'n2'],
    [{ nodeId: '', nodeLabel: 'this node', path: '/a', kind: 'file' }, null],
  ] as const)('%j goes with node %s', (item, node) => expect(attachmentItems([item], 'n1')[0]).toEqual({ node_id: node, node_label: item.nodeLabel, path: item.path, kind: item.kind }))
  it('a note joins the chat folder', () => expect(noteAttachment('/vault/', '/a.md').path).toBe('/vault/a.md'))
})
