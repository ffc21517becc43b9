// The agent chats of the connected daemon: their records, the transcripts of
// the open ones, what each is busy with, a per-user read marker, and the
// messages typed while an agent still answers.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { invoke } from '../../bridge'
import { bytesToBase64, errorText } from '../../lib/text'
import { fromWireProvider, toWireProvider } from '../agents/providers'
import { keepUnchanged } from '../../lib/sameRecords'

export type WorkspaceKind = 'dedicated' | 'notes' | 'design'
export interface ChatAttachment { id: string; node_id: string | null; node_label: string; path: string; kind: 'file' | 'dir'; added_at: string }
export interface ChatInfo {
  id: string
  project_id: string | null
  title: string
  provider: string
  model: string | null
  permission_mode: string | null
  mcp_servers: string[] | null
  workspace_kind: WorkspaceKind
  workspace_dir: string
  session_id: string | null
  attachments: ChatAttachment[]
  is_working: boolean
  last_answer_at: string | null
  created_at: string
  updated_at: string
}
export interface ChatAttachmentStatus {
  attachment: ChatAttachment
  availability: 'local' | 'fresh' | 'cached' | 'unavailable'
  cached_at: string | null
  file_count: number | null
  message: string | null
}
export interface McpServer { name: string; scope: string; transport: string; detail: string }
export interface DesignScreen { name: string; html: string }
export interface QueuedMessage { id: string; text: string; files: File[]; queuedAt: number }
export interface ChatSettings { model?: string | null; permission_mode?: string | null; mcp_servers?: string[] | null }
export interface AttachmentItem { node_id: string | null; node_label: string; path: string; kind: 'file' | 'dir' }
export type ChatStatus = 'working' | 'unread' | 'read'

export const READ_STATE_KEY = 'vesk-chat-read-state-v1'
export const MAX_PASTED_FILES = 16
export const MAX_PASTED_FILE_BYTES = 10 * 1024 * 1024
export const MAX_PASTED_TOTAL_BYTES = 32 * 1024 * 1024
const OPENING_FALLBACK_MS = 10_000
const MCP_FALLBACK_MS = 10_000
const DESIGN_FALLBACK_MS = 10_000
const STOPPING_FALLBACK_MS = 15_000
const ATTACHING_FALLBACK_MS = 20_000
const PENDING_CREATION_MS = 15_000

interface ReadState { initialized: boolean; read_at: Record<string, string> }
function loadReadState(): ReadState {
  try {
    const v = JSON.parse(localStorage.getItem(READ_STATE_KEY) ?? 'null')
    if (v && v.initialized === true && v.read_at && typeof v.read_at === 'object') return { initialized: true, read_at: { ...v.read_at } }
  } catch {
    /* unreadable: not initialised */
  }
  return { initialized: false, read_at: {} }
}

/** The name a pasted file is sent under. */
export function pastedFileName(file: { name?: string; type?: string }, now = new Date()): string {
  const name = file.name ?? ''
  if (name && name !== 'image.png' && name !== 'blob') return name
  const ext = (file.type ?? '').split('/')[1] || 'bin'
  return `paste-${now.toISOString().replace(/[:.]/g, '-')}.${ext}`
}

/** The pasted-file limits of one message; an error text, or null. */
export function pastedFilesError(files: { name: string; size: number }[]): string | null {
  if (files.length > MAX_PASTED_FILES) return 'A chat message can contain at most 16 pasted files'
  let total = 0
  for (const f of files) {
    if (f.size > MAX_PASTED_FILE_BYTES) return `${f.name} exceeds the 10 MB pasted-file limit`
    total += f.size
    if (total > MAX_PASTED_TOTAL_BYTES) return 'Pasted files exceed the 32 MB per-message limit'
  }
  return null
}

async function base64Of(file: Blob): Promise<string> {
  return bytesToBase64(new Uint8Array(await file.arrayBuffer()))
}

const normalise = (c: ChatInfo): ChatInfo => ({ ...c, provider: fromWireProvider(c.provider), attachments: c.attachments ?? [] })
const byUpdated = (a: ChatInfo, b: ChatInfo) => Date.parse(b.updated_at) - Date.parse(a.updated_at)
const trimmedOrNull = (v: string | null | undefined) => (v ?? '').trim() || null

export const useChatsStore = defineStore('chats', () => {
  const chats = ref<ChatInfo[]>([])
  const selectedChatId = ref<string | null>(null)
  const lastCreatedChatId = ref<string | null>(null)
  const transcriptByChat = shallowRef<Record<string, string[]>>({})
  const openingChatIds = ref(new Set<string>())
  const sendingChatIds = ref(new Set<string>())
  const stoppingChatIds = ref(new Set<string>())
  const attachingChatIds = ref(new Set<string>())
  const loadingDesignScreens = ref(new Set<string>())
  const queuedMessagesByChat = ref<Record<string, QueuedMessage[]>>({})
  const queueError = ref<{ chatId: string; message: string } | null>(null)
  const lastError = ref<string | null>(null)
  const mcpServers = ref<McpServer[]>([])
  const loadingMcpServers = ref(false)
  const attachmentStatuses = ref<Record<string, ChatAttachmentStatus[]>>({})
  const designScreensByChat = ref<Record<string, DesignScreen[]>>({})
  const readState = ref<ReadState>(loadReadState())

  const selectedChat = computed(() => chats.value.find((c) => c.id === selectedChatId.value) ?? null)
  const workingChatCount = computed(() => chats.value.filter((c) => c.is_working).length)
  const unreadChatCount = computed(() => chats.value.filter((c) => statusFor(c) === 'unread').length)

  const findChat = (id: string) => chats.value.find((c) => c.id === id)
  function mark(set: typeof openingChatIds, id: string, on: boolean) {
    if (set.value.has(id) === on) return
    const next = new Set(set.value)
    if (on) next.add(id)
    else next.delete(id)
    set.value = next
  }
  const timers = new Map<string, ReturnType<typeof setTimeout>>()
  function fallback(key: string, ms: number, fn: () => void) {
    const old = timers.get(key)
    if (old) clearTimeout(old)
    timers.set(key, setTimeout(() => {
      timers.delete(key)
      fn()
    }, ms))
  }

  async function call<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
    lastError.value = null
    try {
      return await invoke<T>(cmd, args)
    } catch (e) {
      lastError.value = errorText(e)
      throw e
    }
  }

  function writeReadState() {
    localStorage.setItem(READ_STATE_KEY, JSON.stringify(readState.value))
  }
  function statusFor(chat: ChatInfo): ChatStatus {
    if (chat.is_working) return 'working'
    if (!chat.last_answer_at) return 'read'
    const marker = readState.value.read_at[chat.id]
    if (!marker || Date.parse(chat.last_answer_at) > Date.parse(marker)) return 'unread'
    return 'read'
  }
  function markChatRead(chatId: string) {
    const chat = findChat(chatId)
    if (!chat?.last_answer_at) return
    if (readState.value.read_at[chatId] === chat.last_answer_at) return
    readState.value = { ...readState.value, read_at: { ...readState.value.read_at, [chatId]: chat.last_answer_at } }
    writeReadState()
  }

  function upsert(raw: ChatInfo) {
    const chat = normalise(raw)
    const list = [...chats.value]
    const i = list.findIndex((c) => c.id === chat.id)
    if (i >= 0) list[i] = chat
    else list.push(chat)
    chats.value = list.sort(byUpdated)
    return chat
  }

  // ---- the queue ----
  const flushing = new Set<string>()
  function scheduleFlush(chat: ChatInfo) {
    if (!chat.is_working && queuedMessagesByChat.value[chat.id]?.length) queueMicrotask(() => void flushNextQueued(chat.id))
  }
  async function flushNextQueued(chatId: string) {
    if (flushing.has(chatId) || sendingChatIds.value.has(chatId)) return
    const chat = findChat(chatId)
    if (!chat || chat.is_working) return
    const queue = queuedMessagesByChat.value[chatId] ?? []
    if (!queue.length) return
    const [head, ...rest] = queue
    queuedMessagesByChat.value = { ...queuedMessagesByChat.value, [chatId]: rest }
    flushing.add(chatId)
    try {
      await sendMessage(chatId, head.text, head.files)
    } catch (e) {
      queuedMessagesByChat.value = { ...queuedMessagesByChat.value, [chatId]: [head, ...(queuedMessagesByChat.value[chatId] ?? [])] }
      queueError.value = { chatId, message: errorText(e) }
    } finally {
      flushing.delete(chatId)
    }
  }
  function queueMessage(chatId: string, text: string, files: File[] = []) {
    const t = text.trim()
    if (!t && !files.length) return
    const entry: QueuedMessage = { id: crypto.randomUUID(), text: t, files: [...files], queuedAt: Date.now() }
    queuedMessagesByChat.value = { ...queuedMessagesByChat.value, [chatId]: [...(queuedMessagesByChat.value[chatId] ?? []), entry] }
    const chat = findChat(chatId)
    if (chat && !chat.is_working) void flushNextQueued(chatId)
  }
  function removeQueuedMessage(chatId: string, id: string) {
    queuedMessagesByChat.value = { ...queuedMessagesByChat.value, [chatId]: (queuedMessagesByChat.value[chatId] ?? []).filter((m) => m.id !== id) }
  }
  const clearQueueError = () => (queueError.value = null)

  // ---- commands ----
  const refreshChats = () => call('chat_list')

  let pending: { title: string; provider: string; model: string | null; workspace_kind: string; project_id: string | null } | null = null
  let pendingTimer: ReturnType<typeof setTimeout> | null = null
  function forgetPending() {
    pending = null
    if (pendingTimer) clearTimeout(pendingTimer)
    pendingTimer = null
  }
  async function createChat(req: {
    title: string; provider: string; project_id?: string | null; model?: string | null; permission_mode?: string | null
    mcp_servers?: string[] | null; workspace_kind: WorkspaceKind; workspace_dir?: string | null; attachments?: AttachmentItem[]
  }) {
    forgetPending()
    const model = trimmedOrNull(req.model)
    pending = { title: req.title, provider: req.provider, model, workspace_kind: req.workspace_kind, project_id: req.project_id ?? null }
    try {
      await call('chat_create', {
        title: req.title, provider: toWireProvider(req.provider), projectId: req.project_id ?? null,
        settings: { model, permission_mode: trimmedOrNull(req.permission_mode), mcp_servers: req.mcp_servers ?? null },
        workspaceKind: req.workspace_kind, workspaceDir: req.workspace_dir ?? null, attachments: req.attachments ?? [],
      })
      if (pending) pendingTimer = setTimeout(forgetPending, PENDING_CREATION_MS)
    } catch (e) {
      forgetPending()
      throw e
    }
  }
  async function openChat(chatId: string) {
    selectedChatId.value = chatId
    mark(openingChatIds, chatId, true)
    try {
      await call('chat_open', { chatId })
    } finally {
      fallback(`open:${chatId}`, OPENING_FALLBACK_MS, () => mark(openingChatIds, chatId, false))
    }
  }
  const renameChat = (chatId: string, title: string) => call('chat_rename', { chatId, title })
  const deleteChat = (chatId: string) => call('chat_delete', { chatId })
  const updateSettings = (chatId: string, s: ChatSettings) =>
    call('chat_update_settings', { chatId, settings: { model: trimmedOrNull(s.model), permission_mode: trimmedOrNull(s.permission_mode), mcp_servers: s.mcp_servers ?? null } })
  async function refreshMcpServers(workingDir: string | null) {
    loadingMcpServers.value = true
    try {
      await call('mcp_servers_list', { workingDir })
    } finally {
      fallback('mcp', MCP_FALLBACK_MS, () => (loadingMcpServers.value = false))
    }
  }
  async function sendMessage(chatId: string, text: string, files: File[] = []) {
    mark(sendingChatIds, chatId, true)
    mark(stoppingChatIds, chatId, false)
    try {
      const error = pastedFilesError(files.map((f) => ({ name: pastedFileName(f), size: f.size })))
      if (error) throw new Error(error)
      const encoded = await Promise.all(files.map(async (f) => ({ name: pastedFileName(f), data_base64: await base64Of(f) })))
      await call('chat_send', { chatId, text, linkedNotes: [], files: encoded })
    } finally {
      mark(sendingChatIds, chatId, false)
    }
  }
  async function stopChat(chatId: string) {
    mark(stoppingChatIds, chatId, true)
    try {
      await call('chat_stop', { chatId })
    } catch (e) {
      mark(stoppingChatIds, chatId, false)
      throw e
    }
    fallback(`stop:${chatId}`, STOPPING_FALLBACK_MS, () => mark(stoppingChatIds, chatId, false))
  }
  async function steerMessage(chatId: string, text: string, files: File[] = []) {
    await stopChat(chatId)
    await sendMessage(chatId, text, files)
  }
  async function approvePermissions(chatId: string, requestIds: string[], answers: Record<string, Record<string, string>> = {}) {
    if (!requestIds.length) return
    await call('chat_approve_permissions', { chatId, requestIds, answers })
  }
  async function addAttachments(chatId: string, items: AttachmentItem[]) {
    if (!items.length) return
    mark(attachingChatIds, chatId, true)
    try {
      await call('chat_add_attachments', { chatId, items })
    } finally {
      fallback(`attach:${chatId}`, ATTACHING_FALLBACK_MS, () => mark(attachingChatIds, chatId, false))
    }
  }
  async function removeAttachments(chatId: string, attachmentIds: string[]) {
    if (!attachmentIds.length) return
    await call('chat_remove_attachments', { chatId, attachmentIds })
  }
  const refreshAttachmentStatuses = (chatId: string, refresh = false) => call('chat_attachment_statuses', { chatId, refresh })
  async function refreshDesignScreens(chatId: string) {
    mark(loadingDesignScreens, chatId, true)
    try {
      await call('chat_design_screens', { chatId })
    } finally {
      fallback(`design:${chatId}`, DESIGN_FALLBACK_MS, () => mark(loadingDesignScreens, chatId, false))
    }
  }

  // ---- events ----
  function handleChatList(p: { chats: ChatInfo[] }) {
    chats.value = keepUnchanged((p.chats ?? []).map(normalise).sort(byUpdated), chats.value)
    if (!readState.value.initialized) {
      const read_at: Record<string, string> = { ...readState.value.read_at }
      for (const c of chats.value) if (c.last_answer_at) read_at[c.id] = c.last_answer_at
      readState.value = { initialized: true, read_at }
      writeReadState()
    }
    const sel = selectedChatId.value
    if (sel && !findChat(sel)) selectedChatId.value = null
    else if (sel && !(sel in transcriptByChat.value)) openChat(sel).catch(() => {})
    for (const c of chats.value) scheduleFlush(c)
  }
  function handleChatCreated(p: { chat: ChatInfo }) {
    const chat = upsert(p.chat)
    if (
      pending && pending.title === chat.title && pending.provider === chat.provider && pending.model === (chat.model ?? null) &&
      pending.workspace_kind === chat.workspace_kind && pending.project_id === (chat.project_id ?? null)
    ) {
      forgetPending()
      selectedChatId.value = chat.id
      lastCreatedChatId.value = chat.id
      openChat(chat.id).catch(() => {})
    }
    scheduleFlush(chat)
  }
  function handleChatUpdated(p: { chat: ChatInfo }) {
    const chat = upsert(p.chat)
    if (!chat.session_id) mark(stoppingChatIds, chat.id, false)
    scheduleFlush(chat)
  }
  function handleChatHistory(p: { chat: ChatInfo; lines: string[]; append: boolean }) {
    const chat = upsert(p.chat)
    scheduleFlush(chat)
    const loaded = chat.id in transcriptByChat.value
    if (p.append && selectedChatId.value !== chat.id && !loaded) return
    const lines = p.lines ?? []
    transcriptByChat.value = { ...transcriptByChat.value, [chat.id]: p.append ? [...(transcriptByChat.value[chat.id] ?? []), ...lines] : lines }
    mark(openingChatIds, chat.id, false)
  }
  function handleChatAttachmentStatuses(p: { chat_id: string; statuses: ChatAttachmentStatus[] }) {
    attachmentStatuses.value = { ...attachmentStatuses.value, [p.chat_id]: p.statuses ?? [] }
    mark(attachingChatIds, p.chat_id, false)
  }
  function handleChatDesignScreens(p: { chat_id: string; screens: DesignScreen[] }) {
    designScreensByChat.value = { ...designScreensByChat.value, [p.chat_id]: p.screens ?? [] }
    mark(loadingDesignScreens, p.chat_id, false)
  }
  function handleMcpServerList(p: { servers: McpServer[] }) {
    mcpServers.value = p.servers ?? []
    loadingMcpServers.value = false
  }
  function handleChatDeleted(p: { chat_id: string }) {
    const id = p.chat_id
    chats.value = chats.value.filter((c) => c.id !== id)
    const drop = <T>(r: { value: Record<string, T> }) => {
      if (!(id in r.value)) return
      const next = { ...r.value }
      delete next[id]
      r.value = next
    }
    drop(transcriptByChat)
    drop(attachmentStatuses)
    drop(designScreensByChat)
    drop(queuedMessagesByChat)
    for (const s of [openingChatIds, sendingChatIds, stoppingChatIds, attachingChatIds, loadingDesignScreens]) mark(s, id, false)
    if (id in readState.value.read_at) {
      const read_at = { ...readState.value.read_at }
      delete read_at[id]
      readState.value = { ...readState.value, read_at }
      writeReadState()
    }
    if (selectedChatId.value === id) selectedChatId.value = null
  }
  function clear() {
    chats.value = []
    mcpServers.value = []
    loadingMcpServers.value = false
    transcriptByChat.value = {}
    attachmentStatuses.value = {}
    designScreensByChat.value = {}
    for (const s of [openingChatIds, sendingChatIds, stoppingChatIds, attachingChatIds, loadingDesignScreens]) s.value = new Set()
    forgetPending()
  }

  return {
    chats, selectedChatId, lastCreatedChatId, selectedChat, workingChatCount, unreadChatCount, transcriptByChat, openingChatIds,
    sendingChatIds, stoppingChatIds, attachingChatIds, loadingDesignScreens, queuedMessagesByChat, queueError, lastError,
    mcpServers, loadingMcpServers, attachmentStatuses, designScreensByChat,
    refreshChats, createChat, openChat, renameChat, deleteChat, updateSettings, refreshMcpServers, sendMessage, queueMessage,
    removeQueuedMessage, flushNextQueued, clearQueueError, steerMessage, approvePermissions, addAttachments, removeAttachments,
    refreshAttachmentStatuses, refreshDesignScreens, stopChat, statusFor, markChatRead, findChat,
    handleChatList, handleChatCreated, handleChatUpdated, handleChatDeleted, handleChatHistory, handleChatAttachmentStatuses,
    handleChatDesignScreens, handleMcpServerList, clear,
  }
})
