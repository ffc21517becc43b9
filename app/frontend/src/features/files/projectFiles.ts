// The files of projects through the app core: listings by project and
// folder, file contents with their digest (kept as a cache), saves guarded by
// that digest, the tree actions (answered by request id), the tree's
// selection and clipboard, watches, uploads and downloads. Answers come as
// events: contents are waited for by looking at the cache, saves and actions
// through waiters keyed by file or request id.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { downloadTo, type DownloadResult } from './saveTarget'
import { CONTENT_LOST_TEXT, CONTENT_TIMEOUT_TEXT, freeName } from './filesFs'
import { invoke } from '../../bridge'
import { errorText } from '../../lib/text'
import { watchConnectionLoss } from '../../lib/connectionLoss'
import { PROJECT_FILE_EVENTS } from './projectFileEvents'
import { withEntry } from '../../lib/tables'

export interface FsEntry {
  name: string
  path: string
  is_dir: boolean
  size?: number | null
  modified?: string | null
  [key: string]: unknown
}

export interface Listing {
  entries: FsEntry[] | null
  loading: boolean
  error: string | null
}

export type SaveOutcome = { ok: true; sha256: string } | { ok: false; conflict: string } | { ok: false; error: string }
export interface TextFile { content: string; sha256: string }
export interface BinaryFile { data_base64: string; mime: string; sha256: string }

export type ContentResult<T> = { ok: true; content: T } | { ok: false; error: string }
export type ActionResult = { ok: true; path: string } | { ok: false; error: string }
export interface Clipboard { projectId: string; mode: 'cut' | 'copy'; items: { path: string; name: string }[] }

export const MAX_UPLOAD_BYTES = 25 * 1024 * 1024
export const ANSWER_WAIT_MS = 60_000
export const CONTENT_POLL_MS = 50
export const CONTENT_WAIT_MS = 30_000
export const CHANGE_QUIET_MS = 250

/** The folder key of a listing: "" is the project's root. */
export function folderKey(path: string | null | undefined): string {
  return (path ?? '').replace(/\/+$/, '').replace(/^\.\/?$/, '')
}

export function joinPath(dir: string, name: string): string {
  const d = folderKey(dir)
  return d ? `${d}/${name}` : name
}

export function parentOf(path: string): string {
  const p = folderKey(path)
  const i = p.lastIndexOf('/')
  return i < 0 ? '' : p.slice(0, i)
}

type Waiter<T> = { resolve: (v: T) => void; reject: (e: Error) => void; timer: ReturnType<typeof setTimeout> }

/** Pending answers keyed by a text; the first answer settles every waiter of the key. */
class Pending<T> {
  private waiters = new Map<string, Waiter<T>[]>()
  wait(key: string, ms = ANSWER_WAIT_MS): Promise<T> {
    return new Promise<T>((resolve, reject) => {
      const timer = setTimeout(() => this.settle(key, undefined, new Error('no answer from the daemon')), ms)
      const list = this.waiters.get(key) ?? []
      list.push({ resolve, reject, timer })
      this.waiters.set(key, list)
    })
  }
  settle(key: string, value?: T, error?: Error) {
    const list = this.waiters.get(key)
    if (!list) return
    this.waiters.delete(key)
    for (const w of list) {
      clearTimeout(w.timer)
      if (error) w.reject(error)
      else w.resolve(value as T)
    }
  }
  has(key: string) { return this.waiters.has(key) }
}

const fileKey = (projectId: string, path: string) => `${projectId}::${path}`

export const useProjectFilesStore = defineStore('files', () => {
  const listings = ref<Record<string, Record<string, Listing>>>({})
  const watched = ref<Record<string, number>>({})
  const changes = ref(0)
  const contents = ref<Record<string, TextFile>>({})
  const binaryContents = ref<Record<string, BinaryFile>>({})
  const contentLoading = ref<Set<string>>(new Set())
  const contentError = ref<Record<string, string>>({})
  const saves = new Pending<SaveOutcome>()
  const savedTexts = new Map<string, string>()
  const actions = new Pending<string>()
  const changeTimers = new Map<string, ReturnType<typeof setTimeout>>()

  const selectedFile = ref<{ project_id: string; path: string } | null>(null)
  const selectedTarget = ref<unknown>(null)
  const multiSelection = ref<{ projectId: string; paths: Set<string> } | null>(null)
  const clipboard = ref<Clipboard | null>(null)

  function listing(projectId: string, path: string): Listing | undefined {
    return listings.value[projectId]?.[folderKey(path)]
  }
  function setListing(projectId: string, path: string, l: Listing) {
    listings.value = { ...listings.value, [projectId]: { ...(listings.value[projectId] ?? {}), [folderKey(path)]: l } }
  }

  async function list(projectId: string, path = '') {
    const prev = listing(projectId, path)
    setListing(projectId, path, { entries: prev?.entries ?? null, loading: true, error: null })
    try {
      await invoke('list_project_files', { projectId, path: folderKey(path) || null })
    } catch (e) {
      setListing(projectId, path, { entries: prev?.entries ?? null, loading: false, error: String(e) })
    }
  }
  /** Lists every folder already loaded again (after a change). */
  async function refreshLoaded(projectId: string) {
    for (const path of Object.keys(listings.value[projectId] ?? {})) await list(projectId, path)
  }

  const setLoading = (key: string, on: boolean) => {
    const next = new Set(contentLoading.value)
    if (on) next.add(key)
    else next.delete(key)
    contentLoading.value = next
  }
  const getContent = (projectId: string, path: string) => contents.value[fileKey(projectId, path)]
  const getBinaryContent = (projectId: string, path: string) => binaryContents.value[fileKey(projectId, path)]
  const isContentLoading = (projectId: string, path: string) => contentLoading.value.has(fileKey(projectId, path))
  const getContentError = (projectId: string, path: string) => contentError.value[fileKey(projectId, path)]

  // Asks for a file's content, then looks at once and every 50 ms for what
  // the store holds for it: a cached content or an error ends the wait.
  async function askContent<T>(command: string, projectId: string, path: string, cached: () => T | undefined): Promise<ContentResult<T>> {
    const key = fileKey(projectId, path)
    setLoading(key, true)
    contentError.value = withEntry(contentError.value, key, undefined)
    // Watched from before the request: a loss while it is sent counts too.
    const loss = watchConnectionLoss()
    try {
      try {
        await invoke(command, { projectId, path })
      } catch (e) {
        setLoading(key, false)
        const error = String(e)
        contentError.value = withEntry(contentError.value, key, error)
        return { ok: false, error }
      }
      const started = Date.now()
      for (;;) {
        const content = cached()
        if (content !== undefined) return { ok: true, content }
        const error = contentError.value[key]
        if (error !== undefined) return { ok: false, error }
        if (loss.lost) return { ok: false, error: CONTENT_LOST_TEXT }
        if (Date.now() - started >= CONTENT_WAIT_MS) return { ok: false, error: CONTENT_TIMEOUT_TEXT }
        await new Promise((r) => setTimeout(r, CONTENT_POLL_MS))
      }
    } finally {
      loss.stop()
    }
  }
  /** A file's text; a cached text answers at once while the fresh one replaces it when it comes. */
  const loadContent = (projectId: string, path: string) =>
    askContent('read_project_file', projectId, path, () => getContent(projectId, path))
  /** A file's bytes, always fresh: the cached ones are dropped before asking. */
  function loadBinaryContent(projectId: string, path: string) {
    binaryContents.value = withEntry(binaryContents.value, fileKey(projectId, path), undefined)
    return askContent('read_project_file_binary', projectId, path, () => getBinaryContent(projectId, path))
  }
  const unwrap = <T>(r: ContentResult<T>): T => {
    if (!r.ok) throw new Error(r.error)
    return r.content
  }
  /** The text of a file; `fresh` drops the cached text first, to read what the disk holds now. */
  async function readText(projectId: string, path: string, { fresh = false } = {}): Promise<TextFile> {
    if (fresh) contents.value = withEntry(contents.value, fileKey(projectId, path), undefined)
    return unwrap(await loadContent(projectId, path))
  }
  const readBinary = async (projectId: string, path: string): Promise<BinaryFile> => unwrap(await loadBinaryContent(projectId, path))

  /** Saves `content`; with `baseSha256` only when the file is still that version. */
  async function save(projectId: string, path: string, content: string, baseSha256: string | null): Promise<SaveOutcome> {
    const key = fileKey(projectId, path)
    const answer = saves.wait(key)
    savedTexts.set(key, content)
    try {
      await invoke('write_project_file', { projectId, path, content, baseSha256 })
    } catch (e) {
      saves.settle(key, { ok: false, error: String(e) })
    }
    return answer
  }

  async function act(command: string, args: Record<string, unknown>): Promise<string> {
    const requestId = crypto.randomUUID()
    const answer = actions.wait(requestId)
    try {
      await invoke(command, { ...args, requestId })
    } catch (e) {
      actions.settle(requestId, undefined, new Error(String(e)))
    }
    return answer
  }
  const createFile = (projectId: string, path: string) => act('create_project_file', { projectId, path })
  const createFolder = (projectId: string, path: string) => act('create_project_directory', { projectId, path })
  const move = (projectId: string, from: string, to: string) => act('move_project_entry', { projectId, from, to })
  const copy = (projectId: string, from: string, to: string) => act('copy_project_entry', { projectId, from, to })
  const remove = (projectId: string, path: string) => act('delete_project_entry', { projectId, path })
  /** The path an upload of `name` into `dir` takes: a free name in the folder's
   * current listing, so an upload never replaces a file that is there. */
  function uploadPath(projectId: string, dir: string, name: string): string {
    const taken = (listing(projectId, dir)?.entries ?? []).map((e) => e.name)
    return joinPath(dir, freeName(name, taken))
  }
  /** Uploads bytes the page holds (at most 25 MiB); answers the path stored. */
  async function uploadFile(projectId: string, dir: string, name: string, bytes: Uint8Array): Promise<string> {
    if (bytes.length > MAX_UPLOAD_BYTES) throw new Error(`${name || 'file'}: exceeds 25 MB`)
    return act('upload_project_file', { projectId, path: uploadPath(projectId, dir, name), dataBase64: toBase64(bytes) })
  }
  /** Uploads a host file the user chose (a dialog or the clipboard); the app core reads it. */
  const uploadHostFile = (projectId: string, dir: string, hostPath: string, name: string) =>
    act('upload_host_file', { projectId, path: uploadPath(projectId, dir, name), hostPath })

  /** Host paths of the files on the system clipboard; none when it cannot be read. */
  async function readHostClipboardFiles(): Promise<string[]> {
    try {
      if (!(await invoke<boolean>('plugin:clipboard|has_files'))) return []
      const paths = await invoke<unknown>('plugin:clipboard|read_files')
      return Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string') : []
    } catch {
      return []
    }
  }
  /** The file staged on this machine and put on the system clipboard as a file. */
  async function copyFileToHostClipboard(projectId: string, path: string, name: string): Promise<{ ok: true } | { ok: false; error: string }> {
    try {
      const { data_base64 } = await readBinary(projectId, path)
      const hostPath = await invoke<string>('stage_clipboard_file', { name, dataBase64: data_base64 })
      await invoke('plugin:clipboard|write_files', { paths: [hostPath] })
      return { ok: true }
    } catch (e) {
      return { ok: false, error: errorText(e) }
    }
  }

  /** Wherever the save-target picker says. */
  function downloadFile(projectId: string, srcPath: string, fileName: string): Promise<DownloadResult> {
    return downloadTo(fileName, {
      loadBinary: () => readBinary(projectId, srcPath),
      toPath: (destPath) => invoke('download_project_file_to_path', { projectId, srcPath, destPath }),
      toDownloads: () => invoke<string>('download_project_file_to_downloads', { projectId, srcPath, filename: fileName }),
    })
  }

  // Several panels may watch one project: the daemon is asked once, and
  // told to stop when the last of them stops.
  async function watch(projectId: string) {
    const n = watched.value[projectId] ?? 0
    watched.value = { ...watched.value, [projectId]: n + 1 }
    if (n > 0) return
    try {
      await invoke('watch_project_files', { projectId })
    } catch (e) {
      watched.value = withEntry(watched.value, projectId, undefined)
      console.warn(`watch_project_files failed for ${projectId}:`, e)
    }
  }
  async function unwatch(projectId: string) {
    const n = watched.value[projectId] ?? 0
    if (n <= 0) return
    watched.value = withEntry(watched.value, projectId, n > 1 ? n - 1 : undefined)
    if (n > 1) return
    clearTimeout(changeTimers.get(projectId))
    changeTimers.delete(projectId)
    try {
      await invoke('unwatch_project_files', { projectId })
    } catch (e) {
      console.warn(`unwatch_project_files failed for ${projectId}:`, e)
    }
  }

  // The tree's file, target and multi-selection (one project at a time).
  function selectFile(projectId: string, path: string) {
    selectedFile.value = { project_id: projectId, path }
  }
  const clearSelection = () => (selectedFile.value = null)
  const setSelectedTarget = (target: unknown) => (selectedTarget.value = target)
  const multiSelectedPaths = (projectId: string): string[] =>
    multiSelection.value?.projectId === projectId ? [...multiSelection.value.paths] : []
  const isMultiSelected = (projectId: string, path: string) =>
    multiSelection.value?.projectId === projectId && multiSelection.value.paths.has(path)
  function setMultiSelection(projectId: string, paths: Iterable<string>) {
    const set = new Set(paths)
    multiSelection.value = set.size ? { projectId, paths: set } : null
  }
  function toggleMultiSelection(projectId: string, path: string) {
    const paths = new Set(multiSelection.value?.projectId === projectId ? multiSelection.value.paths : [])
    if (paths.has(path)) paths.delete(path)
    else paths.add(path)
    setMultiSelection(projectId, paths)
  }
  const clearMultiSelection = () => (multiSelection.value = null)

  const setClipboard = (value: Clipboard | null) => (clipboard.value = value)
  const clearClipboard = () => (clipboard.value = null)
  /** Moves (cut) or copies the clipboard's entries into `dir`; a cut clipboard is emptied only when all went. */
  async function pasteInto(projectId: string, dir: string): Promise<ActionResult> {
    const c = clipboard.value
    if (!c || c.projectId !== projectId || !c.items.length) return { ok: false, error: 'clipboard is empty' }
    const failed: string[] = []
    let last = ''
    for (const item of c.items) {
      const to = joinPath(dir, item.name)
      try {
        last = await (c.mode === 'cut' ? move(projectId, item.path, to) : copy(projectId, item.path, to))
      } catch (e) {
        failed.push(`${item.name}: ${(e as Error).message}`)
      }
    }
    if (failed.length) return { ok: false, error: failed.join('; ') }
    if (c.mode === 'cut') clearClipboard()
    return { ok: true, path: last }
  }

  // Event handlers.
  function onList(p: { project_id: string; path: string; entries: FsEntry[] }) {
    setListing(p.project_id, p.path, { entries: p.entries ?? [], loading: false, error: null })
  }
  function onContent(p: { project_id: string; path: string; content: string; sha256: string }) {
    const key = fileKey(p.project_id, p.path)
    contents.value = withEntry(contents.value, key, { content: p.content, sha256: p.sha256 })
    setLoading(key, false)
    contentError.value = withEntry(contentError.value, key, undefined)
  }
  function onBinary(p: { project_id: string; path: string; data_base64: string; mime: string; sha256: string }) {
    const key = fileKey(p.project_id, p.path)
    binaryContents.value = withEntry(binaryContents.value, key, { data_base64: p.data_base64, mime: p.mime, sha256: p.sha256 })
    setLoading(key, false)
    contentError.value = withEntry(contentError.value, key, undefined)
  }
  function onError(p: { project_id: string; path: string; message: string }) {
    const key = fileKey(p.project_id, p.path)
    contentError.value = withEntry(contentError.value, key, p.message)
    setLoading(key, false)
    if (saves.has(key)) saves.settle(key, { ok: false, error: p.message })
    savedTexts.delete(key)
    const prev = listing(p.project_id, p.path)
    if (prev?.loading) setListing(p.project_id, p.path, { entries: prev.entries, loading: false, error: p.message })
  }
  // The file now holds what was saved: the cache takes that text and its hash.
  function onSaved(p: { project_id: string; path: string; sha256: string }) {
    const key = fileKey(p.project_id, p.path)
    const text = savedTexts.get(key) ?? contents.value[key]?.content
    savedTexts.delete(key)
    if (text !== undefined) contents.value = withEntry(contents.value, key, { content: text, sha256: p.sha256 })
    saves.settle(key, { ok: true, sha256: p.sha256 })
  }
  function onConflict(p: { project_id: string; path: string; current_sha256: string }) {
    savedTexts.delete(fileKey(p.project_id, p.path))
    saves.settle(fileKey(p.project_id, p.path), { ok: false, conflict: p.current_sha256 })
  }
  function onActionResult(p: { project_id: string; request_id: string; path: string }) {
    actions.settle(p.request_id, p.path)
    refreshLoaded(p.project_id)
  }
  function onActionError(p: { project_id: string; request_id: string; message: string }) {
    actions.settle(p.request_id, undefined, new Error(p.message))
  }
  // A burst of changes in a watched project gives one reload, 250 ms after the last.
  function onChanged(p: { project_id: string }) {
    const projectId = p.project_id
    if (!watched.value[projectId]) return
    clearTimeout(changeTimers.get(projectId))
    changeTimers.set(projectId, setTimeout(() => {
      changeTimers.delete(projectId)
      changes.value++
      void refreshLoaded(projectId)
    }, CHANGE_QUIET_MS))
  }

  const handlers = { onList, onContent, onBinary, onError, onSaved, onConflict, onActionResult, onActionError, onChanged }
  const routes: [string, (p: any) => void][] = Object.entries(PROJECT_FILE_EVENTS).map(([e, m]) => [e, handlers[m]])

  return { listings, watched, changes, contents, binaryContents, contentLoading, contentError, selectedFile, selectedTarget,
    multiSelection, clipboard, listing, list, refreshLoaded, getContent, getBinaryContent, isContentLoading, getContentError,
    loadContent, loadBinaryContent, readText, readBinary, save, createFile, createFolder,
    move, copy, remove, uploadFile, uploadHostFile, readHostClipboardFiles, copyFileToHostClipboard, downloadFile, watch, unwatch,
    selectFile, clearSelection, setSelectedTarget, multiSelectedPaths, isMultiSelected, setMultiSelection, toggleMultiSelection,
    clearMultiSelection, setClipboard, clearClipboard, pasteInto,
    onList, onContent, onBinary, onError, onSaved, onConflict, onActionResult, onActionError, onChanged, routes }
})

export function toBase64(bytes: Uint8Array): string {
  let out = ''
  const step = 0x8000
  for (let i = 0; i < bytes.length; i += step) out += String.fromCharCode(...bytes.subarray(i, i + step))
  return btoa(out)
}
