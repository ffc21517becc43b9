// The notes store: the page's one model of a daemon's notes vault. Commands
// never return data; every answer arrives as an event (routed here by the
// event hub) and is paired with its request by path, request id or node.
import { defineStore } from 'pinia'
import { computed, ref, shallowRef } from 'vue'
import { invoke } from '../../bridge'
import { errorText } from '../../lib/text'
import { previewKind } from '../../editor/markdown/noteNames'
import { inShell } from '../../lib/platform'
import { toBase64 } from '../files/projectFiles'
import { writeBrowserTarget } from '../files/saveTarget'

export interface NoteEntry {
  name: string
  path: string
  kind: 'dir' | 'file' | 'symlink'
  size: number
  modified?: number | null
}

export interface Reveal {
  path: string
  line: number
  column: number
}

export interface NoteClipboard {
  path: string
  kind: 'dir' | 'file' | 'symlink'
  op: 'copy' | 'cut'
}

export interface NoteSearchHit {
  path: string
  line: number
  column: number
  line_text: string
  before: string[]
  after: string[]
}

export interface Attachment {
  path: string
  kind: 'image' | 'audio' | 'video' | 'pdf' | 'file'
  mime: string
  dataBase64: string
  dataUrl: string
  size: number
}

export interface NotesSettingsPayload {
  node_id: string | null
  configured: boolean
  enabled: boolean
  local_dir?: string | null
  user?: string | null
  resolved_dir: string
  bucket?: string | null
  endpoint?: string | null
  region?: string | null
  access_key_set: boolean
  secret_key_set: boolean
  sync_interval_secs: number
  sync_enabled: boolean
}

export interface SettingsForm {
  enabled: boolean
  localDir: string
  user: string
  bucket: string
  endpoint: string
  region: string
  accessKey: string | null
  secretKey: string | null
  syncIntervalSecs: number
  nodeId?: string | null
}

export interface SyncResult {
  node_id: string | null
  direction: string
  pulled: number
  pushed: number
  last_sync_unix: number | null
  error: string | null
}

const PREFERRED_KEY = 'vesk-notes-preferred-node'
const TABS_KEY = 'vesk-notes-open-tabs'
const ACTIVE_KEY = 'vesk-notes-active-tab'
export const MAX_UPLOAD_BYTES = 26_214_400

function storageGet(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}
function storageSet(key: string, value: string | null) {
  try {
    if (value === null) localStorage.removeItem(key)
    else localStorage.setItem(key, value)
  } catch {
    /* storage may be unavailable */
  }
}

/** A key for the settings: the typed one; else "" to clear it; else null to keep a stored one. */
export function keyArg(typed: string, clear: boolean, stored: boolean): string | null {
  if (typed) return typed
  if (clear) return ''
  return stored ? null : ''
}

export function base64Size(data: string): number {
  const pad = data.endsWith('==') ? 2 : data.endsWith('=') ? 1 : 0
  return Math.max(0, Math.floor((data.length * 3) / 4) - pad)
}

/** A free name for `source`'s last segment in `folder`, " copy", " copy 2", … */
export function uniqueName(folder: string, source: string, taken: Set<string>): string {
  const base = source.split('/').pop() ?? source
  const at = (name: string) => (folder ? `${folder}/${name}` : name)
  if (!taken.has(at(base))) return at(base)
  const dot = base.lastIndexOf('.')
  const stem = dot > 0 ? base.slice(0, dot) : base
  const ext = dot > 0 ? base.slice(dot) : ''
  if (!taken.has(at(`${stem} copy${ext}`))) return at(`${stem} copy${ext}`)
  for (let n = 2; ; n++) if (!taken.has(at(`${stem} copy ${n}${ext}`))) return at(`${stem} copy ${n}${ext}`)
}

/** Notes that link to `path`, from the hits of a search for its base name. */
export function backlinksIn(path: string, hits: NoteSearchHit[]): NoteSearchHit[] {
  const base = (path.split('/').pop() ?? '').replace(/\.md$/i, '')
  if (!base) return []
  const full = path.replace(/\.md$/i, '')
  const literal = (t: string) => t.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
  const link = new RegExp(`!?\\[\\[\\s*(?:${literal(full)}|${literal(base)})\\s*[#|\\]]`, 'i')
  const seen = new Set<string>()
  const out: NoteSearchHit[] = []
  for (const h of hits) {
    if (h.path === path || seen.has(h.path) || !link.test(h.line_text)) continue
    seen.add(h.path)
    out.push(h)
  }
  return out
}

export function parentOf(path: string): string {
  const i = path.lastIndexOf('/')
  return i < 0 ? '' : path.slice(0, i)
}

type Waiter<T> = { resolve: (v: T) => void; reject: (e: Error) => void }
type BinaryWaiter = Waiter<Attachment> & { timer: ReturnType<typeof setTimeout> }
type Slot<T> = { node: string | null; waiter: Waiter<T>; timer: ReturnType<typeof setTimeout> } | null

export const useNotesStore = defineStore('notes', () => {
  const preferredNodeId = ref(storageGet(PREFERRED_KEY) ?? '')
  // Replaced whole by every listing, never changed in place: a vault of
  // thousands of entries needs no reactive proxy per entry.
  const entries = shallowRef<NoteEntry[]>([])
  const vaultDir = ref<string | null>(null)
  const vaultConfigured = ref(true)
  const openTabs = ref<string[]>([])
  const openPath = ref<string | null>(null)
  const baseline = ref('')
  const current = ref('')
  const baseSha = ref<string | null>(null)
  const opening = ref(false)
  const openError = ref<string | null>(null)
  const saving = ref(false)
  const conflict = ref<{ current_sha256: string } | null>(null)
  const openBinary = ref<Attachment | null>(null)
  const searchQuery = ref('')
  const searchHits = ref<NoteSearchHit[]>([])
  const searching = ref(false)
  const lastError = ref<string | null>(null)
  const settings = ref<NotesSettingsPayload | null>(null)
  const settingsLoading = ref(false)
  const settingsSaving = ref(false)
  const lastSyncUnix = ref<number | null>(null)
  const syncing = ref(false)
  const testingS3 = ref(false)
  const selectedText = ref('')
  const pendingReveal = ref<Reveal | null>(null)
  const clipboard = ref<NoteClipboard | null>(null)

  const isDirty = computed(() => openPath.value !== null && openBinary.value === null && current.value !== baseline.value)

  const actions = new Map<string, Waiter<void>>()
  const textCache = new Map<string, string>()
  const textWaiters = new Map<string, { resolve: (v: string | null) => void; timer: ReturnType<typeof setTimeout> }[]>()
  const onceSearches = new Map<string, { resolve: (hits: NoteSearchHit[]) => void; timer: ReturnType<typeof setTimeout> }>()
  // Every caller loading a path's bytes shares the one outstanding read.
  const binaryAwaited = new Map<string, BinaryWaiter[]>()
  const imageCache = new Map<string, string>()
  const imageLoads = new Map<string, Promise<string | null>>()
  let editorCommands: { selectAll: () => void; deleteSelection: () => void } | null = null
  let searchId: string | null = null
  let settingsSlot: Slot<NotesSettingsPayload> = null
  let syncSlot: Slot<SyncResult> = null
  let testSlot: Slot<{ ok: boolean; message: string }> = null

  const target = () => preferredNodeId.value || null
  const mine = (p: { node_id?: string | null }) => (p.node_id ?? null) === target()
  const persistTabs = () => {
    storageSet(TABS_KEY, JSON.stringify(openTabs.value))
    storageSet(ACTIVE_KEY, openPath.value)
  }

  async function refreshNotes() {
    try {
      await invoke('list_notes', { nodeId: target() })
    } catch (e) {
      lastError.value = errorText(e)
    }
  }

  function setPreferredNode(node: string) {
    const changed = node !== preferredNodeId.value
    preferredNodeId.value = node
    storageSet(PREFERRED_KEY, node || null)
    if (changed) reset()
  }

  async function action(cmd: string, args: Record<string, unknown>): Promise<void> {
    const requestId = crypto.randomUUID()
    const done = new Promise<void>((resolve, reject) => actions.set(requestId, { resolve, reject }))
    try {
      await invoke(cmd, { ...args, requestId, nodeId: target() })
    } catch (e) {
      actions.delete(requestId)
      throw new Error(errorText(e))
    }
    return done
  }

  /** A change of the tree the user asked for; its success ends the banner of an
   * earlier failure ("cannot create …: File exists" stayed up after it). */
  async function treeAction(cmd: string, args: Record<string, unknown>): Promise<void> {
    await action(cmd, args)
    lastError.value = null
  }

  function settleBinary(path: string, outcome: { ok: Attachment } | { error: string }) {
    const list = binaryAwaited.get(path)
    binaryAwaited.delete(path)
    for (const w of list ?? []) 'ok' in outcome ? w.resolve(outcome.ok) : w.reject(new Error(outcome.error))
  }

  function loadAttachment(path: string): Promise<Attachment> {
    return new Promise<Attachment>((resolve, reject) => {
      const timer = setTimeout(() => settleBinary(path, { error: 'Timed out loading attachment' }), 30_000)
      const waiter = { timer, resolve: (a: Attachment) => (clearTimeout(timer), resolve(a)), reject: (e: Error) => (clearTimeout(timer), reject(e)) }
      const list = binaryAwaited.get(path)
      if (list) return void list.push(waiter)
      binaryAwaited.set(path, [waiter])
      invoke('read_note_binary', { path, nodeId: target() }).catch((e) => settleBinary(path, { error: errorText(e) }))
    })
  }

  async function showAttachment(path: string) {
    try {
      const a = await loadAttachment(path)
      if (openPath.value !== path) return
      openBinary.value = a
    } catch (e) {
      if (openPath.value === path) openError.value = errorText(e)
    } finally {
      if (openPath.value === path) opening.value = false
    }
  }

  async function openNote(path: string, reveal?: { line: number; column: number }) {
    if (isDirty.value && path !== openPath.value && !window.confirm('Discard unsaved changes to the current note?')) return
    pendingReveal.value = reveal ? { path, line: reveal.line, column: reveal.column } : null
    // The note already shown, opened again: its read is a refresh, whose
    // answer keeps what is typed meanwhile (as any re-read's does). In a
    // conflict it is the Reload, which puts the daemon's version in place.
    const shown = path === openPath.value && !opening.value && !openError.value && !openBinary.value && !conflict.value
    if (path !== openPath.value) forgetSave()
    openPath.value = path
    if (!openTabs.value.includes(path)) openTabs.value = [...openTabs.value, path]
    persistTabs()
    opening.value = !shown
    openError.value = null
    conflict.value = null
    openBinary.value = null
    if (previewKind(path)) {
      baseline.value = current.value = ''
      baseSha.value = null
      return showAttachment(path)
    }
    try {
      await invoke('read_note', { path, nodeId: target() })
    } catch (e) {
      opening.value = false
      openError.value = errorText(e)
    }
  }

  function closeNote() {
    forgetSave()
    openPath.value = null
    baseline.value = current.value = ''
    baseSha.value = null
    openError.value = null
    conflict.value = null
    openBinary.value = null
    pendingReveal.value = null
    persistTabs()
  }

  function closeTab(path: string) {
    const i = openTabs.value.indexOf(path)
    if (i < 0) return
    const tabs = openTabs.value.filter((p) => p !== path)
    openTabs.value = tabs
    if (openPath.value === path) {
      const next = tabs[i] ?? tabs[tabs.length - 1]
      if (next) void openNote(next)
      else closeNote()
    }
    persistTabs()
  }

  // The text of the open note's save on its way: what its answer makes the
  // saved version (typing after it was sent is still unsaved). A save asked
  // for meanwhile goes once that answer is in: sent at once it would carry
  // the old base and meet the first save as a conflict.
  let sent: string | null = null
  let saveAfterThis = false
  function forgetSave() {
    sent = null
    saveAfterThis = false
    saving.value = false
  }
  async function write(base: string | null) {
    if (!openPath.value) return
    saving.value = true
    sent = current.value
    try {
      await invoke('write_note', { path: openPath.value, content: sent, baseSha256: base, nodeId: target() })
    } catch (e) {
      forgetSave()
      lastError.value = errorText(e)
    }
  }
  function save(): Promise<void> {
    if (!isDirty.value) return Promise.resolve()
    if (sent !== null) {
      saveAfterThis = true
      return Promise.resolve()
    }
    return write(baseSha.value)
  }
  const overwrite = () => write(null)
  function revert() {
    current.value = baseline.value
    conflict.value = null
  }

  async function createNote(path: string) {
    await treeAction('create_note', { path })
    await refreshNotes()
  }
  async function createFolder(path: string) {
    await treeAction('create_folder', { path })
    await refreshNotes()
  }
  async function deleteNote(path: string) {
    await treeAction('delete_note', { path })
    closeTab(path)
    if (openPath.value === path) closeNote()
    await refreshNotes()
  }
  async function renameNote(from: string, to: string) {
    await treeAction('rename_note', { from, to })
    // Tabs of notes inside a renamed folder follow it too.
    const moved = (p: string) => (p === from ? to : p.startsWith(from + '/') ? to + p.slice(from.length) : p)
    openTabs.value = openTabs.value.map(moved)
    if (openPath.value) openPath.value = moved(openPath.value)
    persistTabs()
    await refreshNotes()
  }
  async function copyNote(from: string, to: string) {
    await treeAction('copy_note', { from, to })
    await refreshNotes()
  }
  async function moveInto(source: string, folder: string) {
    if (parentOf(source) === folder) return
    if (folder === source || folder.startsWith(source + '/')) {
      lastError.value = 'Cannot move a folder into itself'
      return
    }
    const taken = new Set(entries.value.map((e) => e.path))
    await renameNote(source, uniqueName(folder, source, taken))
  }

  async function pasteInto(folder: string) {
    const clip = clipboard.value
    if (!clip) return
    if (clip.kind === 'dir' && (folder === clip.path || folder.startsWith(clip.path + '/'))) {
      lastError.value = 'Cannot paste a folder into itself'
      return
    }
    const to = uniqueName(folder, clip.path, new Set(entries.value.map((e) => e.path)))
    if (clip.op === 'cut') {
      await renameNote(clip.path, to)
      clipboard.value = null
    } else await copyNote(clip.path, to)
  }

  async function uploadFiles(folder: string, files: File[]): Promise<string[]> {
    const taken = new Set(entries.value.map((e) => e.path))
    const written: string[] = []
    for (const file of files) {
      if (file.size === 0) continue
      if (file.size > MAX_UPLOAD_BYTES) {
        lastError.value = `${file.name}: exceeds 25 MB`
        continue
      }
      const path = uniqueName(folder, file.name, taken)
      taken.add(path)
      try {
        await action('upload_note', { path, dataBase64: toBase64(new Uint8Array(await file.arrayBuffer())) })
        written.push(path)
      } catch (e) {
        lastError.value = `${file.name}: ${errorText(e)}`
      }
    }
    if (written.length) await refreshNotes()
    return written
  }

  async function search(query: string) {
    searchQuery.value = query
    if (!query.trim()) {
      searchHits.value = []
      searching.value = false
      searchId = null
      return
    }
    const id = crypto.randomUUID()
    searchId = id
    searching.value = true
    try {
      await invoke('search_notes', { query, requestId: id, nodeId: target() })
    } catch (e) {
      if (searchId === id) searching.value = false
      lastError.value = errorText(e)
    }
  }

  function searchNotesOnce(query: string): Promise<NoteSearchHit[]> {
    const requestId = crypto.randomUUID()
    return new Promise((resolve) => {
      const timer = setTimeout(() => settleOnce(requestId, []), 15_000)
      onceSearches.set(requestId, { resolve, timer })
      invoke('search_notes', { query, requestId, nodeId: target() }).catch(() => settleOnce(requestId, []))
    })
  }
  function settleOnce(requestId: string, hits: NoteSearchHit[]) {
    const w = onceSearches.get(requestId)
    if (!w) return false
    onceSearches.delete(requestId)
    clearTimeout(w.timer)
    w.resolve(hits)
    return true
  }

  async function findBacklinks(path: string): Promise<NoteSearchHit[]> {
    const base = (path.split('/').pop() ?? '').replace(/\.md$/i, '')
    if (!base) return []
    return backlinksIn(path, await searchNotesOnce(base))
  }

  function readNoteText(path: string): Promise<string | null> {
    if (path === openPath.value && !openBinary.value) return Promise.resolve(current.value)
    const cached = textCache.get(path)
    if (cached !== undefined) return Promise.resolve(cached)
    return new Promise((resolve) => {
      const list = textWaiters.get(path)
      const timer = setTimeout(() => settleText(path, null), 15_000)
      if (list) return void list.push({ resolve, timer })
      textWaiters.set(path, [{ resolve, timer }])
      invoke('read_note', { path, nodeId: target() }).catch(() => settleText(path, null))
    })
  }
  function settleText(path: string, text: string | null) {
    const list = textWaiters.get(path)
    textWaiters.delete(path)
    for (const w of list ?? []) (clearTimeout(w.timer), w.resolve(text))
  }

  function noteImageDataUrl(path: string): Promise<string | null> {
    const cached = imageCache.get(path)
    if (cached !== undefined) return Promise.resolve(cached || null)
    const inFlight = imageLoads.get(path)
    if (inFlight) return inFlight
    const load = loadAttachment(path).then(
      (a) => a.dataUrl,
      () => '',
    ).then((url) => {
      if (imageLoads.get(path) === load) {
        imageLoads.delete(path)
        imageCache.set(path, url)
      }
      return url || null
    })
    imageLoads.set(path, load)
    return load
  }

  async function downloadAttachment(name: string, dataBase64: string) {
    try {
      if (!inShell()) {
        const r = await writeBrowserTarget({ kind: 'web-anchor' }, name, dataBase64, 'application/octet-stream')
        if (!r.ok && 'error' in r) lastError.value = r.error
        return
      }
      const path = await invoke<string | null>('plugin:dialog|save', { options: { defaultPath: name } })
      if (!path) return
      await invoke('save_file_to_disk', { path, dataBase64 })
    } catch (e) {
      lastError.value = errorText(e)
    }
  }

  function slot<T>(kind: 'settings' | 'sync' | 'test', node: string | null, ms: number, timeoutText: string): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => {
        const s = kind === 'settings' ? settingsSlot : kind === 'sync' ? syncSlot : testSlot
        if (s?.timer === timer) clearSlot(kind)
        reject(new Error(timeoutText))
      }, ms)
      const value = { node, waiter: { resolve, reject } as Waiter<any>, timer }
      if (kind === 'settings') (settingsSlot?.timer && clearTimeout(settingsSlot.timer), (settingsSlot = value))
      else if (kind === 'sync') (syncSlot?.timer && clearTimeout(syncSlot.timer), (syncSlot = value))
      else (testSlot?.timer && clearTimeout(testSlot.timer), (testSlot = value))
    })
  }
  function clearSlot(kind: 'settings' | 'sync' | 'test') {
    if (kind === 'settings') {
      settingsSlot = null
      settingsLoading.value = settingsSaving.value = false
    } else if (kind === 'sync') {
      syncSlot = null
      syncing.value = false
    } else {
      testSlot = null
      testingS3.value = false
    }
  }

  async function loadSettings(node: string | null = target()) {
    settingsLoading.value = true
    const done = slot<NotesSettingsPayload>('settings', node, 12_000, 'Timed out loading notes settings')
    try {
      await invoke('get_notes_settings', { nodeId: node })
    } catch (e) {
      clearSlot('settings')
      lastError.value = errorText(e)
      throw new Error(errorText(e))
    }
    return done
  }
  async function saveSettings(form: SettingsForm) {
    const node = form.nodeId !== undefined ? form.nodeId : target()
    settingsSaving.value = true
    const done = slot<NotesSettingsPayload>('settings', node, 12_000, 'Timed out saving notes settings')
    try {
      await invoke('set_notes_settings', { ...form, nodeId: node })
    } catch (e) {
      clearSlot('settings')
      throw new Error(errorText(e))
    }
    return done
  }
  async function syncNotes(direction: 'pull' | 'push' | 'both', node: string | null = target()) {
    syncing.value = true
    const done = slot<SyncResult>('sync', node, 60_000, 'Timed out syncing notes')
    try {
      await invoke('sync_notes', { direction, nodeId: node })
    } catch (e) {
      clearSlot('sync')
      throw new Error(errorText(e))
    }
    return done
  }
  async function testS3(node: string | null = target()) {
    testingS3.value = true
    const done = slot<{ ok: boolean; message: string }>('test', node, 30_000, 'Timed out testing S3 connection')
    try {
      await invoke('test_notes_s3', { nodeId: node })
    } catch (e) {
      clearSlot('test')
      throw new Error(errorText(e))
    }
    return done
  }

  // ---- event handlers ----
  function onNoteList(p: { node_id?: string | null; entries: NoteEntry[]; vault_dir: string; last_sync_unix?: number | null }) {
    if (!mine(p)) return
    const fresh = !entries.value.length && !openTabs.value.length && openPath.value === null
    entries.value = p.entries
    vaultDir.value = p.vault_dir
    vaultConfigured.value = true
    if (p.last_sync_unix != null) lastSyncUnix.value = p.last_sync_unix
    if (fresh) {
      try {
        const files = new Set(p.entries.filter((e) => e.kind === 'file').map((e) => e.path))
        const stored = JSON.parse(storageGet(TABS_KEY) ?? '[]')
        const tabs = Array.isArray(stored) ? stored.filter((t): t is string => typeof t === 'string' && files.has(t)) : []
        if (tabs.length) {
          openTabs.value = tabs
          const active = storageGet(ACTIVE_KEY)
          void openNote(active && tabs.includes(active) ? active : tabs[0])
        }
      } catch {
        /* unreadable tabs are ignored */
      }
    }
  }
  function onNoteContent(p: { node_id?: string | null; path: string; content: string; sha256: string }) {
    if (!mine(p)) return
    textCache.set(p.path, p.content)
    settleText(p.path, p.content)
    if (p.path !== openPath.value) return
    // A re-read asked for while the note was clean can answer after the
    // user typed: the typing stays, and so does the version it was based
    // on, so that its save meets a changed file as a conflict.
    if (!opening.value && isDirty.value) return
    baseline.value = current.value = p.content
    baseSha.value = p.sha256
    opening.value = false
    openError.value = null
    openBinary.value = null
  }
  function onNoteBinary(p: { node_id?: string | null; path: string; data_base64: string; mime: string }) {
    if (!mine(p) || !binaryAwaited.has(p.path)) return
    settleBinary(p.path, {
      ok: {
        path: p.path,
        kind: previewKind(p.path) ?? 'file',
        mime: p.mime,
        dataBase64: p.data_base64,
        dataUrl: `data:${p.mime};base64,${p.data_base64}`,
        size: base64Size(p.data_base64),
      },
    })
  }
  function onNoteSaved(p: { node_id?: string | null; path: string; sha256: string }) {
    if (!mine(p)) return
    textCache.delete(p.path)
    if (p.path === openPath.value) {
      baseline.value = sent ?? current.value
      baseSha.value = p.sha256
      conflict.value = null
      const again = saveAfterThis
      forgetSave()
      if (again) void save()
    }
  }
  function onNoteWriteConflict(p: { node_id?: string | null; path: string; current_sha256: string }) {
    if (!mine(p) || p.path !== openPath.value) return
    conflict.value = { current_sha256: p.current_sha256 }
    forgetSave()
  }
  function onNoteActionResult(p: { node_id?: string | null; request_id: string }) {
    if (!mine(p)) return
    const w = actions.get(p.request_id)
    actions.delete(p.request_id)
    w?.resolve()
  }
  function onNoteSearchResults(p: { node_id?: string | null; request_id: string; hits: NoteSearchHit[] }) {
    if (!mine(p) || settleOnce(p.request_id, p.hits) || p.request_id !== searchId) return
    searchHits.value = p.hits
    searching.value = false
  }
  function onNoteError(p: { node_id?: string | null; path?: string | null; request_id?: string | null; message: string }) {
    if (!mine(p)) return
    if (p.message.includes('not configured')) vaultConfigured.value = false
    if (p.path) settleText(p.path, null)
    if (p.request_id) settleOnce(p.request_id, [])
    const binaryLoad = !!p.path && binaryAwaited.has(p.path)
    if (binaryLoad) {
      settleBinary(p.path!, { error: p.message })
      if (p.path !== openPath.value) return
    }
    if (!binaryLoad && p.path && p.path === openPath.value && /not valid UTF-8/i.test(p.message)) {
      void showAttachment(p.path)
      return
    }
    if (p.request_id) {
      const w = actions.get(p.request_id)
      actions.delete(p.request_id)
      w?.reject(new Error(p.message))
      if (p.request_id === searchId) searching.value = false
    }
    if (p.path && p.path === openPath.value) {
      opening.value = false
      openError.value = p.message
      forgetSave()
    }
    lastError.value = p.message
  }
  function onNotesChanged() {
    void refreshNotes()
    imageCache.clear()
    imageLoads.clear()
    textCache.clear()
    if (!openPath.value) return
    if (openBinary.value) void openNote(openPath.value)
    else if (!isDirty.value) invoke('read_note', { path: openPath.value, nodeId: target() }).catch(() => {})
  }
  function onNotesSettings(p: NotesSettingsPayload) {
    if (!settingsSlot || settingsSlot.node !== (p.node_id ?? null)) return
    const s = settingsSlot
    clearTimeout(s.timer)
    clearSlot('settings')
    settings.value = p
    s.waiter.resolve(p)
  }
  function onNotesSettingsError(p: { node_id?: string | null; message: string }) {
    if (!settingsSlot || settingsSlot.node !== (p.node_id ?? null)) return
    const s = settingsSlot
    clearTimeout(s.timer)
    clearSlot('settings')
    lastError.value = p.message
    s.waiter.reject(new Error(p.message))
  }
  function onNotesSyncResult(p: SyncResult) {
    if (!syncSlot || syncSlot.node !== (p.node_id ?? null)) return
    const s = syncSlot
    clearTimeout(s.timer)
    clearSlot('sync')
    if (p.last_sync_unix != null) lastSyncUnix.value = p.last_sync_unix
    s.waiter.resolve(p)
    if (!p.error && p.pulled > 0) onNotesChanged()
  }
  function onNotesS3TestResult(p: { node_id?: string | null; ok: boolean; message: string }) {
    if (!testSlot || testSlot.node !== (p.node_id ?? null)) return
    const s = testSlot
    clearTimeout(s.timer)
    clearSlot('test')
    s.waiter.resolve({ ok: p.ok, message: p.message })
  }

  function reset() {
    entries.value = []
    vaultDir.value = null
    openTabs.value = []
    closeNote()
    searchQuery.value = ''
    searchHits.value = []
    searching.value = false
    searchId = null
    actions.clear()
    for (const list of textWaiters.values()) for (const w of list) clearTimeout(w.timer)
    textWaiters.clear()
    for (const w of onceSearches.values()) clearTimeout(w.timer)
    onceSearches.clear()
    // A load's timer left running would time out the next load of its path.
    for (const list of binaryAwaited.values()) for (const w of list) clearTimeout(w.timer)
    binaryAwaited.clear()
    imageCache.clear()
    imageLoads.clear()
    textCache.clear()
    for (const k of ['settings', 'sync', 'test'] as const) {
      const s = k === 'settings' ? settingsSlot : k === 'sync' ? syncSlot : testSlot
      if (s) clearTimeout(s.timer)
      clearSlot(k)
    }
    lastError.value = null
    settings.value = null
    lastSyncUnix.value = null
    forgetSave()
    opening.value = false
  }

  return {
    preferredNodeId, entries, vaultDir, vaultConfigured, openTabs, openPath, baseline, current, baseSha, opening, openError,
    saving, conflict, openBinary, isDirty, pendingReveal, clipboard, searchQuery, searchHits, searching, lastError,
    settings, settingsLoading, settingsSaving, lastSyncUnix, syncing, testingS3, selectedText,
    refreshNotes, setPreferredNode, openNote, closeNote, closeTab, save, overwrite, revert, createNote, createFolder,
    deleteNote, renameNote, copyNote, moveInto, pasteInto, uploadFiles, search, searchNotesOnce, readNoteText,
    findBacklinks, noteImageDataUrl, downloadAttachment, loadSettings, saveSettings, syncNotes, testS3, reset,
    openNoteAt: (path: string, line: number, column: number) => openNote(path, { line, column }),
    setClipboard: (path: string, kind: NoteClipboard['kind'], op: NoteClipboard['op']) => (clipboard.value = { path, kind, op }),
    clearClipboard: () => (clipboard.value = null),
    registerEditorCommands: (selectAll: () => void, deleteSelection: () => void) => (editorCommands = { selectAll, deleteSelection }),
    unregisterEditorCommands: () => (editorCommands = null),
    editorSelectAll: () => editorCommands?.selectAll(),
    editorDeleteSelection: () => editorCommands?.deleteSelection(),
    setCurrent: (text: string) => (current.value = text),
    setSelectedText: (text: string) => (selectedText.value = text),
    onNoteList, onNoteContent, onNoteBinary, onNoteSaved, onNoteWriteConflict, onNoteActionResult, onNoteSearchResults,
    onNoteError, onNotesChanged, onNotesSettings, onNotesSettingsError, onNotesSyncResult, onNotesS3TestResult,
  }
})
