// The files of projects through the app core: listings by project and
// folder, file contents with their digest, saves guarded by that digest, the
// tree actions (answered by request id), watches, uploads and downloads.
// Answers come as events; each call waits for its own answer.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { downloadTo, type DownloadResult } from './saveTarget'
import { freeName } from './filesFs'
import { invoke } from '../../bridge'
import { errorText } from '../../lib/text'
import { VeskEvent } from '../../bridge/events.generated'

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

export const MAX_UPLOAD_BYTES = 25 * 1024 * 1024
export const ANSWER_WAIT_MS = 60_000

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

const fileKey = (projectId: string, path: string) => `${projectId}\u0000${path}`

export const useProjectFilesStore = defineStore('projectFiles', () => {
  const listings = ref<Record<string, Record<string, Listing>>>({})
  const watched = ref<Record<string, number>>({})
  const changes = ref(0)
  const texts = new Pending<TextFile>()
  const binaries = new Pending<BinaryFile>()
  const saves = new Pending<SaveOutcome>()
  const actions = new Pending<string>()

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

  async function readText(projectId: string, path: string): Promise<TextFile> {
    const answer = texts.wait(fileKey(projectId, path))
    await invoke('read_project_file', { projectId, path }).catch((e) => texts.settle(fileKey(projectId, path), undefined, new Error(String(e))))
    return answer
  }
  async function readBinary(projectId: string, path: string): Promise<BinaryFile> {
    const answer = binaries.wait(fileKey(projectId, path))
    await invoke('read_project_file_binary', { projectId, path }).catch((e) => binaries.settle(fileKey(projectId, path), undefined, new Error(String(e))))
    return answer
  }
  /** Saves `content`; with `baseSha256` only when the file is still that version. */
  async function save(projectId: string, path: string, content: string, baseSha256: string | null): Promise<SaveOutcome> {
    const answer = saves.wait(fileKey(projectId, path))
    try {
      await invoke('write_project_file', { projectId, path, content, baseSha256 })
    } catch (e) {
      saves.settle(fileKey(projectId, path), { ok: false, error: String(e) })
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

  async function watch(projectId: string) {
    const n = watched.value[projectId] ?? 0
    watched.value = { ...watched.value, [projectId]: n + 1 }
    if (n === 0) await invoke('watch_project_files', { projectId }).catch(() => {})
  }
  async function unwatch(projectId: string) {
    const n = watched.value[projectId] ?? 0
    if (n <= 0) return
    watched.value = { ...watched.value, [projectId]: n - 1 }
    if (n === 1) await invoke('unwatch_project_files', { projectId }).catch(() => {})
  }

  // Event handlers.
  function onList(p: { project_id: string; path: string; entries: FsEntry[] }) {
    setListing(p.project_id, p.path, { entries: p.entries ?? [], loading: false, error: null })
  }
  function onContent(p: { project_id: string; path: string; content: string; sha256: string }) {
    texts.settle(fileKey(p.project_id, p.path), { content: p.content, sha256: p.sha256 })
  }
  function onBinary(p: { project_id: string; path: string; data_base64: string; mime: string; sha256: string }) {
    binaries.settle(fileKey(p.project_id, p.path), { data_base64: p.data_base64, mime: p.mime, sha256: p.sha256 })
  }
  function onError(p: { project_id: string; path: string; message: string }) {
    const key = fileKey(p.project_id, p.path)
    const error = new Error(p.message)
    if (texts.has(key)) texts.settle(key, undefined, error)
    if (binaries.has(key)) binaries.settle(key, undefined, error)
    if (saves.has(key)) saves.settle(key, { ok: false, error: p.message })
    const prev = listing(p.project_id, p.path)
    if (prev?.loading) setListing(p.project_id, p.path, { entries: prev.entries, loading: false, error: p.message })
  }
  function onSaved(p: { project_id: string; path: string; sha256: string }) {
    saves.settle(fileKey(p.project_id, p.path), { ok: true, sha256: p.sha256 })
  }
  function onConflict(p: { project_id: string; path: string; current_sha256: string }) {
    saves.settle(fileKey(p.project_id, p.path), { ok: false, conflict: p.current_sha256 })
  }
  function onActionResult(p: { project_id: string; request_id: string; path: string }) {
    actions.settle(p.request_id, p.path)
    refreshLoaded(p.project_id)
  }
  function onActionError(p: { project_id: string; request_id: string; message: string }) {
    actions.settle(p.request_id, undefined, new Error(p.message))
  }
  function onChanged(p: { project_id: string }) {
    changes.value++
    refreshLoaded(p.project_id)
  }

  const routes: [string, (p: any) => void][] = [
    [VeskEvent.ProjectFileList, onList],
    [VeskEvent.ProjectFileContent, onContent],
    [VeskEvent.ProjectFileBinary, onBinary],
    [VeskEvent.ProjectFileError, onError],
    [VeskEvent.ProjectFileSaved, onSaved],
    [VeskEvent.ProjectFileWriteConflict, onConflict],
    [VeskEvent.ProjectFsActionResult, onActionResult],
    [VeskEvent.ProjectFsActionError, onActionError],
    [VeskEvent.ProjectFilesChanged, onChanged],
  ]

  return { listings, watched, changes, listing, list, refreshLoaded, readText, readBinary, save, createFile, createFolder,
    move, copy, remove, uploadFile, uploadHostFile, readHostClipboardFiles, copyFileToHostClipboard, downloadFile, watch, unwatch, onList, onContent, onBinary, onError, onSaved, onConflict,
    onActionResult, onActionError, onChanged, routes }
})

export function toBase64(bytes: Uint8Array): string {
  let out = ''
  const step = 0x8000
  for (let i = 0; i < bytes.length; i += step) out += String.fromCharCode(...bytes.subarray(i, i + step))
  return btoa(out)
}
