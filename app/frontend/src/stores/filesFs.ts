// The node file store: folder listings and file contents of any node, keyed
// by node id and absolute path, over the app core's `fs_` commands. What
// this build needs: listings, and reading a file as text or as bytes (the
// terminal's file preview).
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '../bridge'
import { errorText } from '../lib/text'
import { useClusterStore } from './cluster'

export const CONTENT_POLL_MS = 50
export const CONTENT_WAIT_MS = 30_000
export const CONTENT_TIMEOUT_TEXT = 'timed out waiting for file content'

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
   * The keys an answer ends: its own, and the connected node's when a read
   * of that path waits there and the answer names a node the page does not
   * know (the connected node's id, before the cluster status arrived).
   */
  function answerKeys(node: string | null | undefined, path: string, waiting: Set<string>): string[] {
    const own = keyOf(node, path)
    const connected = keyOf('', path)
    const unknown = !!node && !useClusterStore().knownNodeIds.has(node)
    return own !== connected && unknown && waiting.has(connected) ? [own, connected] : [own]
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
    const node = nodeOf(p.node_id)
    const keys = [...answerKeys(p.node_id, p.path, listLoading.value), keyOf(node, '')]
    withMap(listings, (m) => m.set(keyOf(node, p.path), listing))
    withMap(lastResolved, (m) => m.set(node, p.path))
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

  function onFsError(p: { node_id: string; path: string; message: string }) {
    const node = nodeOf(p.node_id)
    const listKeys = answerKeys(p.node_id, p.path, listLoading.value)
    if (!lastResolved.value.has(node)) listKeys.push(keyOf(node, ''))
    withMap(listErrors, (m) => listKeys.forEach((k) => m.set(k, p.message)))
    withSet(listLoading, (s) => listKeys.forEach((k) => s.delete(k)))
    const contentKeys = answerKeys(p.node_id, p.path, contentLoading.value)
    withMap(contentError, (m) => contentKeys.forEach((k) => m.set(k, p.message)))
    withSet(contentLoading, (s) => contentKeys.forEach((k) => s.delete(k)))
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
    try {
      await invoke(command, { path, nodeId: nodeOf(node) || null })
    } catch (e) {
      const error = errorText(e)
      withSet(contentLoading, (s) => s.delete(key))
      withMap(contentError, (m) => m.set(key, error))
      return { ok: false, error }
    }
    const started = Date.now()
    return new Promise((resolve) => {
      const poll = () => {
        const value = stored()
        if (value !== undefined) return resolve({ ok: true, value })
        const error = contentError.value.get(key)
        if (error !== undefined) return resolve({ ok: false, error })
        if (Date.now() - started >= CONTENT_WAIT_MS) {
          withSet(contentLoading, (s) => s.delete(key))
          return resolve({ ok: false, error: CONTENT_TIMEOUT_TEXT })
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

  return {
    listings, listLoading, listErrors, lastResolved, textContents, binaryContents, contentLoading, contentError,
    nodeOf, getListing, isListing, getListError, getTextContent, getBinaryContent, isContentLoading, getContentError,
    list, onFsList, onFsText, onFsBinary, onFsError, loadTextContent, loadBinaryContent,
  }
})
