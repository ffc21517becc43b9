// The last rendered contents of each session's terminal, kept in IndexedDB so
// that a terminal created again shows its contents at once. Best effort:
// every failure means only that nothing is cached.
import type { HistoryPaging } from '../features/sessions/stream'

export const CACHE_DB = 'vesk-terminal-cache'
export const CACHE_STORE = 'sessions'
export const CACHE_CAP_BYTES = 20 * 1024 * 1024
export const CACHE_EVICT_TO = 0.8

export interface CacheRecord {
  session_id: string
  last_seq: number
  snapshot: string
  cached_at: number
  cols: number
  paging?: HistoryPaging
}

let opening: Promise<IDBDatabase> | null = null

function open(): Promise<IDBDatabase> {
  if (opening) return opening
  opening = new Promise<IDBDatabase>((resolve, reject) => {
    const req = indexedDB.open(CACHE_DB, 1)
    req.onupgradeneeded = () => {
      const db = req.result
      if (!db.objectStoreNames.contains(CACHE_STORE)) db.createObjectStore(CACHE_STORE, { keyPath: 'session_id' })
    }
    req.onsuccess = () => resolve(req.result)
    req.onerror = () => reject(req.error)
  })
  opening.catch(() => (opening = null))
  return opening
}

function done<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result)
    req.onerror = () => reject(req.error)
  })
}

const size = (r: CacheRecord) => 2 * r.snapshot.length

export async function cacheGet(sessionId: string): Promise<CacheRecord | null> {
  try {
    const db = await open()
    return ((await done(db.transaction(CACHE_STORE).objectStore(CACHE_STORE).get(sessionId))) as CacheRecord) ?? null
  } catch {
    return null
  }
}

/**
 * The record as IndexedDB stores it. The paging window comes from a reactive
 * store, whose proxy the database cannot clone (the write would fail and
 * nothing would be cached): only its three numbers are kept.
 */
export function cacheRecord(sessionId: string, snapshot: string, lastSeq: number, cols: number, paging?: HistoryPaging): CacheRecord {
  const record: CacheRecord = { session_id: sessionId, last_seq: lastSeq, snapshot, cached_at: Date.now(), cols }
  if (paging) record.paging = { generation: paging.generation, startRow: paging.startRow, totalRows: paging.totalRows }
  return record
}

export async function cacheSet(sessionId: string, snapshot: string, lastSeq: number, cols: number, paging?: HistoryPaging) {
  try {
    const db = await open()
    let all: CacheRecord[] = []
    try {
      all = (await done(db.transaction(CACHE_STORE).objectStore(CACHE_STORE).getAll())) as CacheRecord[]
    } catch {
      all = []
    }
    let total = all.reduce((n, r) => n + size(r), 0)
    if (total + 2 * snapshot.length > CACHE_CAP_BYTES) {
      const tx = db.transaction(CACHE_STORE, 'readwrite')
      const store = tx.objectStore(CACHE_STORE)
      for (const r of [...all].sort((a, b) => a.cached_at - b.cached_at)) {
        if (total <= CACHE_CAP_BYTES * CACHE_EVICT_TO) break
        store.delete(r.session_id)
        total -= size(r)
      }
      await new Promise<void>((resolve, reject) => {
        tx.oncomplete = () => resolve()
        tx.onerror = () => reject(tx.error)
      })
    }
    await done(db.transaction(CACHE_STORE, 'readwrite').objectStore(CACHE_STORE).put(cacheRecord(sessionId, snapshot, lastSeq, cols, paging)))
  } catch {
    /* nothing cached */
  }
}
