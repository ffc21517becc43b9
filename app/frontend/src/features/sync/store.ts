// Cloud sync of the connection profiles and the `vesk-` settings through the
// account service, end-to-end encrypted with a key derived from the user's
// sync passphrase. The key lives only in memory, from unlock to lock.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { base64ToBytes, bytesToBase64, errorText } from '../../lib/text'
import { log } from '../../lib/diagnostics'
import type { ConnectionProfile } from '../../stores/types'
import { useConnectionStore } from '../connection/store'
import { applyLocalPreferences, collectLocalPreferences, isSharedPreference, pageReload } from '../cluster/preferences'
import { accountRequest, type AccountResponse } from './accountClient'
import { computeVerifier, decryptJson, DEFAULT_ITERATIONS, deriveKey, encryptJson, newSalt } from './crypto'
import { mergeProfiles, mergeSettings, mergeTombstones, payloadProfiles, settleDeletions, takenSettings } from './merge'
import { forgetPassphrase, rememberedPassphrase, rememberPassphrase } from './passphraseStore'
import { forgetSettingsBase, readSettingsBase, writeSettingsBase } from './settingsBase'
import { cleanTombstones, readTombstones, writeTombstones } from './tombstones'

export const SYNC_PATH = '/api/client/sync'
export const ENABLED_KEY = 'vesksync.enabled'
export const OPTOUT_KEY = 'vesksync.optout'
export const PUSH_DELAY_MS = 1_500
export const PAYLOAD_VERSION = 2
const L = 'settings-sync'

export type SyncStatus = 'idle' | 'pulling' | 'pushing' | 'error'

/** The service's record; `rev` 0 while nothing is stored. */
export interface SyncRecord {
  rev: number
  blob: string
  iv: string
  salt: string
  verifier: string
  iterations: number
}

export interface SyncPayload {
  v: number
  profiles: ConnectionProfile[]
  deletedProfiles: Record<string, number>
  settings: Record<string, string>
}

function flag(key: string): boolean {
  try {
    return localStorage.getItem(key) === '1'
  } catch {
    return false
  }
}

function setFlag(key: string, on: boolean) {
  try {
    if (on) localStorage.setItem(key, '1')
    else localStorage.removeItem(key)
  } catch {
    /* kept for this page only */
  }
}

const text = (v: unknown) => (typeof v === 'string' ? v : '')
const whole = (v: unknown) => (typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : 0)

function recordOf(body: Record<string, unknown>): SyncRecord {
  return {
    rev: whole(body.rev),
    blob: text(body.blob),
    iv: text(body.iv),
    salt: text(body.salt),
    verifier: text(body.verifier),
    iterations: whole(body.iterations),
  }
}

// Only shared `vesk-` keys are settings; anything else in a payload stays out of this device.
function snapshotOf(raw: unknown): Record<string, unknown> {
  const out: Record<string, unknown> = {}
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return out
  for (const [k, v] of Object.entries(raw)) if (isSharedPreference(k)) out[k] = v
  return out
}

function sameSnapshot(a: Record<string, string>, b: Record<string, string>): boolean {
  const ka = Object.keys(a)
  return ka.length === Object.keys(b).length && ka.every((k) => k in b && a[k] === b[k])
}

export const useSyncStore = defineStore('sync', () => {
  const enabled = ref(flag(ENABLED_KEY))
  const unlocked = ref(false)
  const active = computed(() => enabled.value && unlocked.value)
  const rev = ref(0)
  const lastSyncedAt = ref(0)
  const status = ref<SyncStatus>('idle')
  const error = ref('')
  const remoteBlobExists = ref(false)
  // An upload asked for and not yet answered: waiting out the coalescing
  // delay, or on its way (its merge and second try after a 409 included).
  const waiting = ref(false)
  const sending = ref(false)
  const pending = computed(() => waiting.value || sending.value)

  let key: CryptoKey | null = null
  let salt: Uint8Array<ArrayBuffer> | null = null
  let iterations = DEFAULT_ITERATIONS
  let pushTimer: ReturnType<typeof setTimeout> | null = null
  let pushing: Promise<void> | null = null
  let pushAgain = false

  function stopTimer() {
    if (pushTimer) clearTimeout(pushTimer)
    pushTimer = null
    waiting.value = false
  }

  function forgetKey() {
    key = null
    salt = null
    iterations = DEFAULT_ITERATIONS
  }

  async function fetchRecord(): Promise<SyncRecord | null> {
    const r = await accountRequest('GET', SYNC_PATH)
    if (r.status === 401) {
      error.value = 'Session expired - sign in again'
      return null
    }
    if (r.status !== 200 || !r.body || typeof r.body !== 'object') {
      error.value = `Sync fetch failed (HTTP ${r.status})`
      return null
    }
    const rec = recordOf(r.body)
    remoteBlobExists.value = rec.rev > 0 && !!rec.blob && !!rec.iv
    return rec
  }

  /**
   * Merges a downloaded payload into this device; true when the settings
   * changed. A plain download takes the payload's settings whole; one met by
   * a collision (`conflict`) keeps what changed here since the last sync,
   * which is not on the service yet and would be lost with the upload after.
   */
  async function applyPayload(raw: unknown, conflict = false): Promise<boolean> {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) throw new Error('Synced data is not readable')
    const payload = raw as Partial<Record<keyof SyncPayload, unknown>>
    const conn = useConnectionStore()
    await conn.loadProfiles()
    const local: ConnectionProfile[] = JSON.parse(JSON.stringify(conn.profiles))
    const merged = mergeProfiles(local, payloadProfiles(payload.profiles))
    const settled = settleDeletions(merged, mergeTombstones(readTombstones(), cleanTombstones(payload.deletedProfiles)))
    writeTombstones(settled.tombstones)
    const keep = new Set(settled.profiles.map((p) => p.name))
    for (const p of local)
      if (!keep.has(p.name)) await conn.deleteProfile(p.name, { sync: false }).catch(() => {})
    for (const p of settled.profiles) {
      const mine = local.find((l) => l.name === p.name)
      if (!mine || JSON.stringify(mine) !== JSON.stringify(p))
        await conn.saveProfile(p, { stamp: false, sync: false }).catch(() => {})
    }
    const before = collectLocalPreferences()
    const remote = snapshotOf(payload.settings)
    const theirs = takenSettings(before, remote)
    const base = conflict ? readSettingsBase() : null
    applyLocalPreferences(base ? mergeSettings(before, base, theirs) : remote)
    // The other device's settings are what this device has now taken part
    // in; its own changes kept above count as changed until uploaded.
    writeSettingsBase(theirs)
    return !sameSnapshot(before, collectLocalPreferences())
  }

  async function buildPayload(): Promise<SyncPayload> {
    const conn = useConnectionStore()
    await conn.loadProfiles()
    return {
      v: PAYLOAD_VERSION,
      profiles: JSON.parse(JSON.stringify(conn.profiles)),
      deletedProfiles: readTombstones(),
      settings: collectLocalPreferences(),
    }
  }

  interface Sent { response: AccountResponse; settings: Record<string, string> }

  async function upload(k: CryptoKey, s: Uint8Array<ArrayBuffer>): Promise<Sent> {
    const payload = await buildPayload()
    const { blob, iv } = await encryptJson(k, payload)
    const verifier = await computeVerifier(k, s)
    const response = await accountRequest('PUT', SYNC_PATH, { blob, iv, salt: bytesToBase64(s), verifier, iterations, baseRev: rev.value })
    return { response, settings: payload.settings }
  }

  function uploaded({ response: r, settings }: Sent): boolean {
    if (r.status !== 200 || typeof r.body?.rev !== 'number') return false
    // What was sent, not what is here now: a setting changed while the
    // answer was on its way has not reached the service.
    writeSettingsBase(settings)
    rev.value = r.body.rev
    lastSyncedAt.value = Date.now()
    status.value = 'idle'
    return true
  }

  // The download itself, for an unlocked key; true when the settings changed.
  async function download(k: CryptoKey, conflict = false): Promise<boolean> {
    status.value = 'pulling'
    error.value = ''
    try {
      const rec = await fetchRecord()
      if (!rec) {
        status.value = 'error'
        return false
      }
      if (rec.rev === 0 || !rec.blob || !rec.iv || rec.rev === rev.value) {
        status.value = 'idle'
        return false
      }
      const payload = await decryptJson(k, rec.blob, rec.iv)
      rev.value = rec.rev
      const changed = await applyPayload(payload, conflict)
      lastSyncedAt.value = Date.now()
      status.value = 'idle'
      return changed
    } catch (e) {
      error.value = errorText(e)
      status.value = 'error'
      return false
    }
  }

  async function pull(reloadOnSettingsChange = false): Promise<void> {
    // An upload on its way is stored before its answer brings the new rev:
    // downloading meanwhile would take this device's own upload for another
    // device's and lay it over what changed here since.
    if (pushing) await pushing
    if (!active.value || !key) return
    const changed = await download(key)
    if (changed && reloadOnSettingsChange) pageReload.run()
  }

  // One upload at a time: one asked for while another is on its way goes
  // after that answer, from the rev it brings. Sent at once it would carry
  // the old rev, collide with the upload before it and download that over
  // the newer changes here.
  function pushNow(): Promise<void> {
    if (pushing) {
      pushAgain = true
      return pushing
    }
    sending.value = true
    const run = (async () => {
      try {
        do {
          pushAgain = false
          await pushOnce()
        } while (pushAgain)
      } finally {
        pushing = null
        sending.value = false
      }
    })()
    pushing = run
    return run
  }

  async function pushOnce(): Promise<void> {
    const k = key
    const s = salt
    if (!k || !s) return
    status.value = 'pushing'
    error.value = ''
    try {
      let sent = await upload(k, s)
      if (uploaded(sent)) return
      if (sent.response.status === 409) {
        await download(k, true)
        if (error.value) return
        status.value = 'pushing'
        sent = await upload(k, s)
        if (uploaded(sent)) return
        error.value = `Sync push conflict (HTTP ${sent.response.status})`
      } else if (sent.response.status === 401) error.value = 'Session expired - sign in again'
      else error.value = `Sync push failed (HTTP ${sent.response.status})`
      status.value = 'error'
    } catch (e) {
      error.value = errorText(e)
      status.value = 'error'
    }
    if (error.value) log.warn(L, 'upload failed', { error: error.value })
  }

  function schedulePush() {
    if (!active.value) return
    stopTimer()
    waiting.value = true
    pushTimer = setTimeout(() => {
      pushTimer = null
      waiting.value = false
      void pushNow()
    }, PUSH_DELAY_MS)
  }

  async function unlock(passphrase: string): Promise<boolean> {
    error.value = ''
    if (!passphrase) {
      error.value = 'Passphrase required'
      return false
    }
    status.value = 'pulling'
    let settingsChanged = false
    try {
      const rec = await fetchRecord()
      if (!rec) {
        status.value = 'error'
        return false
      }
      if (rec.rev > 0 && rec.blob && rec.iv && rec.salt && rec.verifier) {
        const s = base64ToBytes(rec.salt)
        const count = rec.iterations || DEFAULT_ITERATIONS
        const k = await deriveKey(passphrase, s, count)
        if ((await computeVerifier(k, s)) !== rec.verifier) {
          error.value = 'Wrong sync passphrase'
          status.value = 'error'
          return false
        }
        const payload = await decryptJson(k, rec.blob, rec.iv)
        key = k
        salt = s
        iterations = count
        rev.value = rec.rev
        settingsChanged = await applyPayload(payload)
        lastSyncedAt.value = Date.now()
      } else {
        const s = newSalt()
        key = await deriveKey(passphrase, s, DEFAULT_ITERATIONS)
        salt = s
        iterations = DEFAULT_ITERATIONS
        rev.value = 0
        // A failed first upload leaves its text; the next scheduled one tries again.
        await pushNow()
      }
      // Everything that must survive the reload is stored before it.
      enabled.value = true
      setFlag(ENABLED_KEY, true)
      unlocked.value = true
      remoteBlobExists.value = true
      await rememberPassphrase(passphrase)
      setFlag(OPTOUT_KEY, false)
      status.value = 'idle'
      log.info(L, 'unlocked', { rev: rev.value })
      if (settingsChanged) pageReload.run()
      return true
    } catch (e) {
      if (!unlocked.value) forgetKey()
      error.value = errorText(e)
      status.value = 'error'
      return false
    }
  }

  async function autoUnlock(): Promise<boolean> {
    if (!enabled.value) return false
    const passphrase = await rememberedPassphrase()
    if (!passphrase) return false
    const ok = await unlock(passphrase)
    if (!ok) await forgetPassphrase()
    return ok
  }

  /** Whether the service holds data; never shows a failure of its own. */
  async function probeRemote(): Promise<boolean> {
    if (unlocked.value || flag(OPTOUT_KEY)) return remoteBlobExists.value
    const kept = error.value
    try {
      await fetchRecord()
    } catch {
      /* a probe only looks */
    }
    error.value = kept
    return remoteBlobExists.value
  }

  function lock() {
    stopTimer()
    unlocked.value = false
    forgetKey()
    rev.value = 0
    status.value = 'idle'
    remoteBlobExists.value = false
  }

  async function disable() {
    stopTimer()
    enabled.value = false
    setFlag(ENABLED_KEY, false)
    unlocked.value = false
    forgetKey()
    setFlag(OPTOUT_KEY, true)
    forgetSettingsBase()
    status.value = 'idle'
    error.value = ''
    await forgetPassphrase()
  }

  return {
    enabled, unlocked, active, rev, lastSyncedAt, status, error, remoteBlobExists, pending,
    unlock, autoUnlock, probeRemote, pull, pushNow, schedulePush, lock, disable,
  }
})
