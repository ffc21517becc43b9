import { beforeEach, describe, expect, it } from 'vitest'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { pastedFileName, pastedFilesError, READ_STATE_KEY, useChatsStore, type ChatInfo } from './store'

const chat = (id: string, extra: Partial<ChatInfo> = {}): ChatInfo => ({
  id, project_id: null, title: `Chat ${id}`, provider: 'claude', model: null, permission_mode: null, mcp_servers: null,
  workspace_kind: 'dedicated', workspace_dir: `/w/${id}`, session_id: null, attachments: [], is_working: false,
  last_answer_at: null, created_at: '2026-01-01T00:00:00Z', updated_at: '2026-01-01T00:00:00Z', ...extra,
})

let core: ReturnType<typeof fakeCore>
beforeEach(() => {
  freshPinia()
  core = fakeCore()
})

describe('chats store', () => {
  it('first list marks answered chats read; a later answer makes one unread until marked', () => {
    const s = useChatsStore()
    s.handleChatList({ chats: [chat('a', { last_answer_at: '2026-01-01T01:00:00Z' }), chat('b')] })
    expect(s.statusFor(s.chats.find((c) => c.id === 'a')!)).toBe('read')
    expect(JSON.parse(localStorage.getItem(READ_STATE_KEY)!).initialized).toBe(true)
    s.handleChatUpdated({ chat: chat('a', { last_answer_at: '2026-01-01T02:00:00Z', updated_at: '2026-01-02T00:00:00Z' }) })
    expect(s.unreadChatCount).toBe(1)
    s.handleChatUpdated({ chat: chat('a', { last_answer_at: '2026-01-01T02:00:00Z', is_working: true }) })
    expect(s.statusFor(s.chats.find((c) => c.id === 'a')!)).toBe('working')
    s.handleChatUpdated({ chat: chat('a', { last_answer_at: '2026-01-01T02:00:00Z' }) })
    s.markChatRead('a')
    expect(s.unreadChatCount).toBe(0)
  })

  it('keeps chats sorted newest first and maps the wire provider names', () => {
    const s = useChatsStore()
    s.handleChatList({ chats: [chat('old'), chat('new', { updated_at: '2026-02-01T00:00:00Z', provider: 'open_router' })] })
    expect(s.chats.map((c) => c.id)).toEqual(['new', 'old'])
    expect(s.chats[0].provider).toBe('openrouter')
  })

  it('a created chat matching the pending creation is selected and opened', async () => {
    const s = useChatsStore()
    await s.createChat({ title: 'T', provider: 'opencode', model: '  ', workspace_kind: 'dedicated', workspace_dir: '/w' })
    expect(core.named('chat_create')[0].args).toMatchObject({ provider: 'open_code', settings: { model: null, permission_mode: null, mcp_servers: null } })
    s.handleChatCreated({ chat: chat('x', { title: 'T', provider: 'open_code' }) })
    expect(s.selectedChatId).toBe('x')
    expect(s.lastCreatedChatId).toBe('x')
    expect(core.named('chat_open')[0].args).toEqual({ chatId: 'x' })
  })

  it('transcripts: a whole history replaces, an appending one extends, one for an unloaded chat is dropped', () => {
    const s = useChatsStore()
    s.handleChatHistory({ chat: chat('a'), lines: ['x'], append: true })
    expect(s.transcriptByChat.a).toBeUndefined()
    s.selectedChatId = 'a'
    s.handleChatHistory({ chat: chat('a'), lines: ['1', '2'], append: false })
    s.handleChatHistory({ chat: chat('a'), lines: ['3'], append: true })
    expect(s.transcriptByChat.a).toEqual(['1', '2', '3'])
  })

  it.each([
    ['seventeen files', Array.from({ length: 17 }, (_, i) => ({ name: `f${i}`, size: 1 })), 'A chat message can contain at most 16 pasted files'],
    ['one file too large', [{ name: 'big', size: 10 * 1024 * 1024 + 1 }], 'big exceeds the 10 MB pasted-file limit'],
    ['three of 11 MiB', [1, 2, 3].map((i) => ({ name: `f${i}`, size: 9 * 1024 * 1024 + 1 })).concat([{ name: 'g', size: 6 * 1024 * 1024 }]), 'Pasted files exceed the 32 MB per-message limit'],
  ])('%s fail before anything is sent', async (_, files, text) => {
    expect(pastedFilesError(files)).toBe(text)
    const s = useChatsStore()
    const blobs = files.map((f) => ({ name: f.name, size: f.size, type: '', arrayBuffer: async () => new ArrayBuffer(0) }) as unknown as File)
    await expect(s.sendMessage('a', 'hi', blobs)).rejects.toThrow(text)
    expect(core.named('chat_send')).toHaveLength(0)
    expect(s.lastError).toBeNull()
  })

  it('names pasted images by time and type', () => {
    expect(pastedFileName({ name: 'image.png', type: 'image/png' }, new Date('2026-01-02T03:04:05.678Z'))).toBe('paste-2026-01-02T03-04-05-678Z.png')
    expect(pastedFileName({ name: 'notes.txt', type: 'text/plain' })).toBe('notes.txt')
  })

  it('a queued message waits for the chat to be idle, and a failed send goes back to the head', async () => {
    const s = useChatsStore()
    s.handleChatList({ chats: [chat('a', { is_working: true })] })
    s.queueMessage('a', '  later  ')
    expect(core.named('chat_send')).toHaveLength(0)
    core.handlers.chat_send = () => { throw new Error('daemon away') }
    s.handleChatUpdated({ chat: chat('a') })
    await flush()
    await flush()
    expect(s.queuedMessagesByChat.a.map((m) => m.text)).toEqual(['later'])
    expect(s.queueError).toEqual({ chatId: 'a', message: 'Daemon away' })
    delete core.handlers.chat_send
    s.handleChatUpdated({ chat: chat('a') })
    await flush()
    await flush()
    expect(core.named('chat_send').at(-1)!.args).toMatchObject({ chatId: 'a', text: 'later' })
    expect(s.queuedMessagesByChat.a).toEqual([])
  })

  it('clear keeps the selection and the queue, so the next list reopens the chat', async () => {
    const s = useChatsStore()
    s.handleChatList({ chats: [chat('a')] })
    s.selectedChatId = 'a'
    s.handleChatHistory({ chat: chat('a'), lines: ['1'], append: false })
    s.clear()
    expect(s.chats).toEqual([])
    expect(s.selectedChatId).toBe('a')
    s.handleChatList({ chats: [chat('a')] })
    expect(core.named('chat_open').at(-1)!.args).toEqual({ chatId: 'a' })
  })
})
