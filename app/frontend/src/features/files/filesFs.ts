// The node file store: folder listings and file contents of any node, keyed
// by node id and absolute path, over the app core's `fs_` commands: listing,
// reading, saving with conflict detection, and the entry actions.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '../../bridge'
import { errorText } from '../../lib/text'
import { watchConnectionLoss } from '../../lib/connectionLoss'
import { useClusterStore } from '../cluster/store'
import { downloadTo, type DownloadResult } from './saveTarget'

export const CONTENT_POLL_MS = 50
export const CONTENT_WAIT_MS = 30_000
export const CONTENT_TIMEOUT_TEXT = 'timed out waiting for file content'
export const CONTENT_LOST_TEXT = 'connection lost while waiting for file content'

export interface FsEntry {
  name: string
  path: string
  kind: 'dir' | 'file' | 'symlink'
  size: number
  modified?: string | number | null
  is_symlink_dir?: boolean
}
export interface FsListing {
  path: string
  parent: string | null
  entries: FsEntry[]
  truncated: boolean
}
export interface FsText {
  node_id: string
  path: string
  content: string
  sha256: string
}
export interface FsBinary {
  node_id: string
  path: string
  data_base64: string
  mime: string
  sha256: string
}
export type ContentResult<T> = { ok: true; value: T } | { ok: false; error: string }
export type FsSaveResult = { ok: true; sha256: string } | { ok: false; conflictWith: string } | { ok: false; error: string }
export type FsActionResult = { ok: true; path: string } | { ok: false; error: string }

const DRIVE = /^[A-Za-z]:\/?$/

/** The folder above a path; none for "/", the empty path and a drive root. */
export function fsParent(path: string): string | null {
  if (!path || path === '/' || DRIVE.test(path)) return null
  const p = path.replace(/\/+$/, '') || '/'
  const i = p.lastIndexOf('/')
  const parent = i <= 0 ? '/' : p.slice(0, i)
  return /^[A-Za-z]:$/.test(parent) ? `${parent}/` : parent
}

export function fsJoin(folder: string, name: string): string {
  if (!folder || folder === '/') return `/${name}`
  return folder.endsWith('/') ? `${folder}${name}` : `${folder}/${name}`
}

/** A free name in a folder: "notes.txt" becomes "notes (1).txt" when taken. */
export function freeName(name: string, taken: Iterable<string>): string {
  const names = new Set(taken)
  if (!names.has(name)) return name
  const dot = name.lastIndexOf('.')
  const [base, ext] = dot > 0 ? [name.slice(0, dot), name.slice(dot)] : [name, '']
  for (let i = 1; ; i++) if (!names.has(`${base} (${i})${ext}`)) return `${base} (${i})${ext}`
}

/** "standalone" names the node of a daemon without a cluster: the connected one. */
export const STANDALONE_NODE = 'standalone'

export const useFilesFsStore = defineStore('files-fs', () => {
  const listings = ref(new Map<string, FsListing>())
  const listLoading = ref(new Set<string>())
  const listErrors = ref(new Map<string, string>())
  const lastResolved = ref(new Map<string, string>())
  const textContents = ref(new Map<string, FsText>())
  const binaryContents = ref(new Map<string, FsBinary>())
  const contentLoading = ref(new Set<string>())
  const contentError = ref(new Map<string, string>())

  /** "" is the connected node (sent as null); so are its own id and "standalone". */
  function nodeOf(id: string | null | undefined): string {
    if (!id || id === STANDALONE_NODE || id === useClusterStore().localNodeId) return ''
    return id
  }
  const keyOf = (node: string | null | undefined, path: string) => `${nodeOf(node)}::${path}`

  // Each change replaces the map or set, so readers see it.
  const withMap = <V>(r: { value: Map<string, V> }, f: (m: Map<string, V>) => void) => {
    const m = new Map(r.value)
    f(m)
    r.value = m
  }
  const withSet = (r: { value: Set<string> }, f: (s: Set<string>) => void) => {
    const s = new Set(r.value)
    f(s)
    r.value = s
  }

  /**
   * The nodes an answer is for: the one it names, and the connected node
   * when the page waits there and the answer names a node the page does not
   * know (the connected node's own id, before the cluster status arrived).
   */
  function answerNodes(node: string | null | undefined, waitsAt: (node: string) => boolean): string[] {
    const own = nodeOf(node)
    const unknown = !!node && !useClusterStore().knownNodeIds.has(node)
    return own !== '' && unknown && waitsAt('') ? [own, ''] : [own]
  }
  /** The keys of a path that an answer ends, one per node it is for. */
  function answerKeys(node: string | null | undefined, path: string, waiting: { has(key: string): boolean }): string[] {
    return answerNodes(node, (n) => waiting.has(keyOf(n, path))).map((n) => keyOf(n, path))
  }

  const getListing = (node: string, path: string) => listings.value.get(keyOf(node, path)) ?? null
  const isListing = (node: string, path: string) => listLoading.value.has(keyOf(node, path))
  const getListError = (node: string, path: string) => listErrors.value.get(keyOf(node, path)) ?? null
  const getTextContent = (node: string, path: string) => textContents.value.get(keyOf(node, path)) ?? null
  const getBinaryContent = (node: string, path: string) => binaryContents.value.get(keyOf(node, path)) ?? null
  const isContentLoading = (node: string, path: string) => contentLoading.value.has(keyOf(node, path))
  const getContentError = (node: string, path: string) => contentError.value.get(keyOf(node, path)) ?? null

  async function list(node: string, path: string) {
    const key = keyOf(node, path)
    withSet(listLoading, (s) => s.add(key))
    withMap(listErrors, (m) => m.delete(key))
    try {
      await invoke('fs_list', { path: path || null, nodeId: nodeOf(node) || null })
    } catch (e) {
      withSet(listLoading, (s) => s.delete(key))
      withMap(listErrors, (m) => m.set(key, errorText(e)))
    }
  }

  function onFsList(p: { node_id: string; path: string; parent?: string | null; entries?: FsEntry[]; truncated?: boolean }) {
    const listing: FsListing = { path: p.path, parent: p.parent ?? null, entries: p.entries ?? [], truncated: !!p.truncated }
    // A listing of the home folder was asked for as "" and comes back under its real path.
    const waiting = listLoading.value
    const nodes = answerNodes(p.node_id, (n) => waiting.has(keyOf(n, p.path)) || waiting.has(keyOf(n, '')))
    const keys = nodes.flatMap((n) => [keyOf(n, p.path), keyOf(n, '')])
    withMap(listings, (m) => nodes.forEach((n) => m.set(keyOf(n, p.path), listing)))
    withMap(lastResolved, (m) => nodes.forEach((n) => m.set(n, p.path)))
    withSet(listLoading, (s) => keys.forEach((k) => s.delete(k)))
    withMap(listErrors, (m) => keys.forEach((k) => m.delete(k)))
  }

  function onFsText(p: FsText) {
    const keys = answerKeys(p.node_id, p.path, contentLoading.value)
    withMap(textContents, (m) => keys.forEach((k) => m.set(k, p)))
    withSet(contentLoading, (s) => keys.forEach((k) => s.delete(k)))
    withMap(contentError, (m) => keys.forEach((k) => m.delete(k)))
  }

  function onFsBinary(p: FsBinary) {
    const keys = answerKeys(p.node_id, p.path, contentLoading.value)
    withMap(binaryContents, (m) => keys.forEach((k) => m.set(k, p)))
    withSet(contentLoading, (s) => keys.forEach((k) => s.delete(k)))
    withMap(contentError, (m) => keys.forEach((k) => m.delete(k)))
  }

  /**
   * The requests an error from the connected daemon answers when nothing of
   * its own waits for it: those it could not pass on to another node (one
   * that left the cluster, say). It names itself, and for the home folder
   * its own home path.
   */
  function unpassedKeys(waiting: Set<string>, path: string, home: boolean): string[] {
    return [...waiting].filter((k) => {
      const at = k.indexOf('::')
      const asked = k.slice(at + 2)
      return at > 0 && (asked === path || (home && asked === ''))
    })
  }
  const endsNone = (keys: string[], waiting: Set<string>) => !keys.some((k) => waiting.has(k))

  function onFsError(p: { node_id: string; path: string; message: string }) {
    const waiting = listLoading.value
    const listNodes = answerNodes(p.node_id, (n) => waiting.has(keyOf(n, p.path)) || (!lastResolved.value.has(n) && waiting.has(keyOf(n, ''))))
    let listKeys = listNodes.map((n) => keyOf(n, p.path))
    for (const n of listNodes) if (!lastResolved.value.has(n)) listKeys.push(keyOf(n, ''))
    const fromConnected = nodeOf(p.node_id) === ''
    const unpassed = fromConnected && endsNone(listKeys, waiting) ? unpassedKeys(waiting, p.path, true) : []
    if (unpassed.length) listKeys = unpassed
    withMap(listErrors, (m) => listKeys.forEach((k) => m.set(k, p.message)))
    withSet(listLoading, (s) => listKeys.forEach((k) => s.delete(k)))
    let contentKeys = answerKeys(p.node_id, p.path, contentLoading.value)
    const unread = fromConnected && endsNone(contentKeys, contentLoading.value) ? unpassedKeys(contentLoading.value, p.path, false) : []
    if (unread.length) contentKeys = unread
    withMap(contentError, (m) => contentKeys.forEach((k) => m.set(k, p.message)))
    withSet(contentLoading, (s) => contentKeys.forEach((k) => s.delete(k)))
    settleSaves(p.node_id, p.path, { ok: false, error: p.message })
  }

  /** Asks for a file and waits for its answer: the content, the error, or a time-out. */
  async function loadContent<T>(
    command: 'fs_read_text' | 'fs_read_binary',
    node: string,
    path: string,
    stored: () => T | undefined,
  ): Promise<ContentResult<T>> {
    const key = keyOf(node, path)
    withSet(contentLoading, (s) => s.add(key))
    withMap(contentError, (m) => m.delete(key))
    // Watched from before the request: a loss while it is sent counts too.
    const loss = watchConnectionLoss()
    try {
      await invoke(command, { path, nodeId: nodeOf(node) || null })
    } catch (e) {
      loss.stop()
      const error = errorText(e)
      withSet(contentLoading, (s) => s.delete(key))
      withMap(contentError, (m) => m.set(key, error))
      return { ok: false, error }
    }
    const started = Date.now()
    return new Promise((resolve) => {
      const done = (r: ContentResult<T>) => {
        loss.stop()
        resolve(r)
      }
      const poll = () => {
        const value = stored()
        if (value !== undefined) return done({ ok: true, value })
        const error = contentError.value.get(key)
        if (error !== undefined) return done({ ok: false, error })
        if (loss.lost || Date.now() - started >= CONTENT_WAIT_MS) {
          withSet(contentLoading, (s) => s.delete(key))
          return done({ ok: false, error: loss.lost ? CONTENT_LOST_TEXT : CONTENT_TIMEOUT_TEXT })
        }
        setTimeout(poll, CONTENT_POLL_MS)
      }
      poll()
    })
  }

  /** A cached text answers at once; the fresh answer replaces it when it comes. */
  function loadTextContent(node: string, path: string): Promise<ContentResult<FsText>> {
    const key = keyOf(node, path)
    return loadContent('fs_read_text', node, path, () => textContents.value.get(key))
  }

  function loadBinaryContent(node: string, path: string): Promise<ContentResult<FsBinary>> {
    const key = keyOf(node, path)
    withMap(binaryContents, (m) => m.delete(key))
    return loadContent('fs_read_binary', node, path, () => binaryContents.value.get(key))
  }

  // Waiting saves (one per file) and entry actions (one per request id).
  const saves = new Map<string, (r: FsSaveResult) => void>()
  const actions = new Map<string, (r: FsActionResult) => void>()

  function saveTextContent(node: string, path: string, content: string, baseSha256: string | null): Promise<FsSaveResult> {
    const key = keyOf(node, path)
    // A second save of the same file releases the first one's caller.
    saves.get(key)?.({ ok: false, error: 'replaced by a newer save' })
    const done = new Promise<FsSaveResult>((resolve) => saves.set(key, resolve))
    invoke('fs_write_text', { path, content, baseSha256, nodeId: nodeOf(node) || null }).catch((e) => settleSave(key, { ok: false, error: errorText(e) }))
    return done
  }
  function settleSave(key: string, r: FsSaveResult) {
    const w = saves.get(key)
    saves.delete(key)
    w?.(r)
  }
  const settleSaves = (node: string, path: string, r: FsSaveResult) => answerKeys(node, path, saves).forEach((k) => settleSave(k, r))
  function onFsSaved(p: { node_id: string; path: string; sha256: string }) {
    for (const key of answerKeys(p.node_id, p.path, saves)) {
      const text = textContents.value.get(key)
      if (text) withMap(textContents, (m) => m.set(key, { ...text, sha256: p.sha256 }))
      settleSave(key, { ok: true, sha256: p.sha256 })
    }
  }
  function onFsWriteConflict(p: { node_id: string; path: string; current_sha256: string }) {
    settleSaves(p.node_id, p.path, { ok: false, conflictWith: p.current_sha256 })
  }

  /** Runs one entry action and, when it worked, re-lists the folders shown. */
  async function act(node: string, command: string, args: Record<string, unknown>, refresh: string[]): Promise<FsActionResult> {
    const requestId = crypto.randomUUID()
    const done = new Promise<FsActionResult>((resolve) => actions.set(requestId, resolve))
    try {
      await invoke(command, { ...args, requestId, nodeId: nodeOf(node) || null })
    } catch (e) {
      actions.delete(requestId)
      return { ok: false, error: errorText(e) }
    }
    const r = await done
    if (r.ok) for (const folder of new Set(refresh)) if (listings.value.has(keyOf(node, folder))) void list(node, folder)
    return r
  }
  const parentOrSelf = (p: string) => fsParent(p) ?? p
  function onFsActionResult(p: { node_id: string; request_id: string; path: string }) {
    actions.get(p.request_id)?.({ ok: true, path: p.path })
    actions.delete(p.request_id)
  }
  function onFsActionError(p: { node_id: string; request_id: string; message: string }) {
    actions.get(p.request_id)?.({ ok: false, error: p.message })
    actions.delete(p.request_id)
  }
  const createFile = (node: string, path: string) => act(node, 'fs_create_file', { path }, [parentOrSelf(path)])
  const createDirectory = (node: string, path: string) => act(node, 'fs_create_dir', { path }, [parentOrSelf(path)])
  const moveEntry = (node: string, from: string, to: string) => act(node, 'fs_move', { from, to }, [parentOrSelf(from), parentOrSelf(to)])
  const copyEntry = (node: string, from: string, to: string) => act(node, 'fs_copy', { from, to }, [parentOrSelf(to)])
  const deleteEntry = (node: string, path: string) => act(node, 'fs_delete', { path }, [parentOrSelf(path)])
  function renameEntry(node: string, path: string, name: string): Promise<FsActionResult> {
    const parent = fsParent(path)
    if (parent === null) return Promise.resolve({ ok: false, error: 'cannot rename a filesystem root' })
    return moveEntry(node, path, fsJoin(parent, name))
  }
  function uploadFile(node: string, folder: string, name: string, dataBase64: string) {
    const taken = (listings.value.get(keyOf(node, folder))?.entries ?? []).map((e) => e.name)
    return act(node, 'fs_upload', { path: fsJoin(folder, freeName(name, taken)), dataBase64 }, [folder])
  }

  /** Wherever the save-target picker says. */
  function downloadFile(node: string, srcPath: string, fileName: string): Promise<DownloadResult> {
    const nodeId = nodeOf(node) || null
    return downloadTo(fileName, {
      loadBinary: async () => {
        const r = await loadBinaryContent(node, srcPath)
        if (!r.ok) throw new Error(r.error)
        return r.value
      },
      toPath: (destPath) => invoke('fs_download_to_path', { nodeId, srcPath, destPath }),
      toDownloads: () => invoke<string>('fs_download_to_downloads', { nodeId, srcPath, filename: fileName }),
    })
  }

  return {
    downloadFile,
    saveTextContent, onFsSaved, onFsWriteConflict, onFsActionResult, onFsActionError,
    createFile, createDirectory, moveEntry, copyEntry, deleteEntry, renameEntry, uploadFile,
    listings, listLoading, listErrors, lastResolved, textContents, binaryContents, contentLoading, contentError,
    nodeOf, getListing, isListing, getListError, getTextContent, getBinaryContent, isContentLoading, getContentError,
    list, onFsList, onFsText, onFsBinary, onFsError, loadTextContent, loadBinaryContent,
  }
})
