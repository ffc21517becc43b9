import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { Router } from 'vue-router'
import { setActivePinia } from 'pinia'
import { nextTick } from 'vue'
import { mount } from '@vue/test-utils'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { setTransportForTests } from '../../bridge'
import { base64ToBytes, bytesToBase64 } from '../../lib/text'
import { toast } from '../../lib/toast'
import type { ConnectionProfile } from '../../stores/types'
import { collectLocalPreferences, pageReload } from '../cluster/preferences'
import { useConnectionStore } from '../connection/store'
import { computeVerifier, decryptJson, deriveKey, encryptJson, newSalt, NO_WEBCRYPTO, VERIFIER_TEXT } from './crypto'
import { mergeProfiles, mergeTombstones, settleDeletions } from './merge'
import { requestSyncPush } from './request'
import { ENABLED_KEY, OPTOUT_KEY, PUSH_DELAY_MS, useSyncStore, type SyncPayload } from './store'
import { SETTINGS_BASE_KEY } from './settingsBase'
import { markDeleted, readTombstones, TOMBSTONES_KEY } from './tombstones'
import SyncCard from './SyncCard.vue'
import { accountSession, OFFER_TOAST_MS, onAccountSessionChanged, startSyncWatcher } from './watcher'

// Records written by the "other device" use few iterations so the tests stay
// quick; the store takes the record's count, as it does for real records.
const OTHER_ITERATIONS = 1_000

interface StoredRecord { blob: string; iv: string; salt: string; verifier: string; iterations: number }

/** The account service's sync endpoint: one record with a revision, 409 on a stale base, 401 when expired. */
function fakeService() {
  const s = {
    rev: 0,
    record: null as StoredRecord | null,
    expired: false,
    conflicts: 0,
    puts: [] as any[],
    gets: 0,
    onPut: (_body: any) => {},
  }
  function handle(args: Record<string, any>) {
    if (args.path !== '/api/client/sync') return { status: 404, body: null }
    if (s.expired) return { status: 401, body: null }
    if (args.method === 'GET') {
      s.gets++
      return { status: 200, body: s.record ? { rev: s.rev, ...s.record } : { rev: 0 } }
    }
    s.puts.push(args.body)
    s.onPut(args.body)
    if (s.conflicts > 0) {
      s.conflicts--
      return { status: 409, body: { error: 'stale' } }
    }
    if (args.body.baseRev !== s.rev) return { status: 409, body: { error: 'stale' } }
    const { blob, iv, salt, verifier, iterations } = args.body
    s.record = { blob, iv, salt, verifier, iterations }
    s.rev++
    return { status: 200, body: { rev: s.rev } }
  }
  return { s, handle }
}

type Service = ReturnType<typeof fakeService>

/** This device's app core: its saved profiles, the secret store and the account session. */
// What crosses the bridge is JSON text.
const copy = <T>(v: T): T => JSON.parse(JSON.stringify(v))

function device(service: { handle: (args: Record<string, any>) => unknown }, initial: ConnectionProfile[] = [], opts: { session?: boolean; remembered?: string | null } = {}) {
  const profiles = new Map(initial.map((p) => [p.name, copy(p)]))
  let remembered = opts.remembered ?? null
  const core = fakeCore({
    get_profiles: () => [...profiles.values()].map((p) => copy(p)),
    save_profile: ({ profile }) => void profiles.set(profile.name, copy(profile)),
    delete_profile: ({ name }) => void profiles.delete(name),
    rename_profile: ({ oldName, newName }) => {
      const p = profiles.get(oldName)!
      profiles.delete(oldName)
      profiles.set(newName, { ...p, name: newName })
    },
    account_request: service.handle,
    account_session_status: () => ({ signed_in: opts.session ?? true }),
    sync_passphrase_get: () => ({ passphrase: remembered }),
    sync_passphrase_set: ({ passphrase }) => ((remembered = passphrase), { remembered: true }),
    sync_passphrase_delete: () => ((remembered = null), {}),
  })
  return { core, profiles, remembered: () => remembered }
}

const profile = (name: string, updated_at?: number, token = 't'): ConnectionProfile => ({
  name, addresses: ['10.0.0.1:9178'], nodes: [], token, is_default: false, ...(updated_at === undefined ? {} : { updated_at }),
})

const payload = (p: Partial<SyncPayload> = {}): SyncPayload => ({ v: 2, profiles: [], deletedProfiles: {}, settings: {}, ...p })

/** Another device with the passphrase uploads `data`; it keeps the record's salt when there is one. */
async function otherDeviceWrites(service: Service, passphrase: string, data: SyncPayload) {
  const salt = service.s.record ? base64ToBytes(service.s.record.salt) : newSalt()
  const iterations = service.s.record?.iterations ?? OTHER_ITERATIONS
  const key = await deriveKey(passphrase, salt, iterations)
  const { blob, iv } = await encryptJson(key, data)
  service.s.record = { blob, iv, salt: bytesToBase64(salt), verifier: await computeVerifier(key, salt), iterations }
  service.s.rev++
}

async function storedPayload(service: Service, passphrase: string): Promise<SyncPayload> {
  const r = service.s.record!
  const key = await deriveKey(passphrase, base64ToBytes(r.salt), r.iterations)
  return (await decryptJson(key, r.blob, r.iv)) as SyncPayload
}

let reloads = 0
beforeEach(() => {
  freshPinia()
  reloads = 0
  vi.spyOn(pageReload, 'run').mockImplementation(() => void reloads++)
})
afterEach(() => {
  vi.useRealTimers()
  vi.unstubAllGlobals()
})

describe('unlock', () => {
  it('the first device makes a salt, uploads with baseRev 0 and takes the service rev', async () => {
    const service = fakeService()
    localStorage.setItem('vesk-theme-preset', 'nord')
    localStorage.setItem('vesk.update.autoDownload.v1', 'true')
    localStorage.setItem('vesk:notification-prefs', '{}')
    localStorage.setItem('vesk-ui-font', 'Roboto')
    localStorage.setItem(OPTOUT_KEY, '1')
    const dev = device(service, [profile('home', 10)])
    markDeleted('gone', 7)
    const sync = useSyncStore()
    expect(await sync.unlock('correct horse')).toBe(true)
    expect(service.s.puts).toHaveLength(1)
    const put = service.s.puts[0]
    expect(put.baseRev).toBe(0)
    expect(put.iterations).toBe(600_000)
    expect(base64ToBytes(put.salt)).toHaveLength(16)
    expect(base64ToBytes(put.iv)).toHaveLength(12)
    expect(sync.rev).toBe(1)
    expect(sync.active).toBe(true)
    expect(sync.status).toBe('idle')
    expect(sync.error).toBe('')
    expect(sync.remoteBlobExists).toBe(true)
    expect(localStorage.getItem(ENABLED_KEY)).toBe('1')
    expect(localStorage.getItem(OPTOUT_KEY)).toBeNull()
    expect(dev.remembered()).toBe('correct horse')
    // Only `vesk-` keys travel; `vesk.` and `vesk:` keys and the font this
    // machine resolved to stay on the device.
    expect(await storedPayload(service, 'correct horse')).toEqual({
      v: 2, profiles: [profile('home', 10)], deletedProfiles: { gone: 7 }, settings: { 'vesk-theme-preset': 'nord' },
    })
  })

  it('a wrong passphrase applies nothing and remembers nothing', async () => {
    const service = fakeService()
    await otherDeviceWrites(service, 'right', payload({ profiles: [profile('theirs', 5)], settings: { 'vesk-a': 'theirs' } }))
    localStorage.setItem('vesk-a', 'mine')
    const dev = device(service, [profile('mine', 5)])
    const sync = useSyncStore()
    expect(await sync.unlock('wrong')).toBe(false)
    expect(sync.error).toBe('Wrong sync passphrase')
    expect(sync.status).toBe('error')
    expect(sync.unlocked).toBe(false)
    expect(dev.core.named('save_profile')).toEqual([])
    expect(dev.core.named('delete_profile')).toEqual([])
    expect(dev.core.named('sync_passphrase_set')).toEqual([])
    expect(localStorage.getItem('vesk-a')).toBe('mine')
    expect(localStorage.getItem(ENABLED_KEY)).toBeNull()
    expect(reloads).toBe(0)
  })

  it('the right passphrase on a second device merges the profiles and replaces the settings, then reloads', async () => {
    const service = fakeService()
    await otherDeviceWrites(service, 'right', payload({
      profiles: [profile('theirs', 5)],
      settings: { 'vesk-a': 'theirs', 'vesk-new': '1', 'vesksync.enabled': '0', 'vesk:x': 'no', 'vesk-ui-font': 'system-ui' },
    }))
    localStorage.setItem('vesk-a', 'mine')
    localStorage.setItem('vesk-only-here', 'x')
    localStorage.setItem('vesk.local', 'stays')
    localStorage.setItem('vesk-ui-font', 'Roboto')
    const dev = device(service, [profile('mine', 5)])
    const sync = useSyncStore()
    expect(await sync.unlock('right')).toBe(true)
    expect([...dev.profiles.keys()].sort()).toEqual(['mine', 'theirs'])
    expect(dev.profiles.get('theirs')!.updated_at).toBe(5)
    expect(localStorage.getItem('vesk-a')).toBe('theirs')
    expect(localStorage.getItem('vesk-new')).toBe('1')
    // A setting missing from the snapshot goes; keys of this device stay.
    expect(localStorage.getItem('vesk-only-here')).toBeNull()
    expect(localStorage.getItem('vesk.local')).toBe('stays')
    expect(localStorage.getItem('vesk-ui-font')).toBe('Roboto')
    expect(localStorage.getItem('vesk:x')).toBeNull()
    expect(localStorage.getItem(ENABLED_KEY)).toBe('1')
    expect(dev.remembered()).toBe('right')
    expect(sync.rev).toBe(1)
    expect(sync.lastSyncedAt).toBeGreaterThan(0)
    expect(reloads).toBe(1)
    expect(service.s.puts).toEqual([])
  })

  it.each([
    ['an empty passphrase', '', {}, 'Passphrase required'],
    ['an expired session', 'p', { expired: true }, 'Session expired - sign in again'],
  ])('%s fails with its text', async (_, pass, state, text) => {
    const service = fakeService()
    Object.assign(service.s, state)
    device(service)
    const sync = useSyncStore()
    expect(await sync.unlock(pass)).toBe(false)
    expect(sync.error).toBe(text)
    expect(sync.enabled).toBe(false)
  })

  it('another status when reading fails with the HTTP status', async () => {
    device({ ...fakeService(), handle: () => ({ status: 503, body: null }) })
    const sync = useSyncStore()
    expect(await sync.unlock('p')).toBe(false)
    expect(sync.error).toBe('Sync fetch failed (HTTP 503)')
  })

  it('without WebCrypto the unlock fails with its text', async () => {
    device(fakeService())
    vi.stubGlobal('crypto', {})
    const sync = useSyncStore()
    expect(await sync.unlock('p')).toBe(false)
    expect(sync.error).toBe(NO_WEBCRYPTO)
    expect(sync.status).toBe('error')
  })
})

describe('merge', () => {
  // Both orders of a deletion on one device and a save on the other.
  it.each([
    ['deleted there after the save here', { local: [profile('p', 100)], marks: {}, remote: [], remoteMarks: { p: 200 } }, [], { p: 200 }],
    ['saved here after the deletion there', { local: [profile('p', 300)], marks: {}, remote: [], remoteMarks: { p: 200 } }, ['p'], {}],
    ['deleted here after the save there', { local: [], marks: { p: 200 }, remote: [profile('p', 100)], remoteMarks: {} }, [], { p: 200 }],
    ['saved there after the deletion here', { local: [], marks: { p: 200 }, remote: [profile('p', 300)], remoteMarks: {} }, ['p'], {}],
    ['deleted at the very time of the save', { local: [profile('p', 200)], marks: {}, remote: [], remoteMarks: { p: 200 } }, [], { p: 200 }],
  ])('a profile %s', async (_, c, names, marks) => {
    const service = fakeService()
    await otherDeviceWrites(service, 'pw', payload({ profiles: c.remote, deletedProfiles: c.remoteMarks }))
    localStorage.setItem(TOMBSTONES_KEY, JSON.stringify(c.marks))
    const dev = device(service, c.local)
    expect(await useSyncStore().unlock('pw')).toBe(true)
    expect([...dev.profiles.keys()]).toEqual(names)
    expect(readTombstones()).toEqual(marks)
  })

  it('two profiles of one name with the same updated_at keep the local one', async () => {
    const service = fakeService()
    await otherDeviceWrites(service, 'pw', payload({ profiles: [profile('p', 100, 'theirs'), profile('q', 1)] }))
    const dev = device(service, [profile('p', 100, 'mine')])
    expect(await useSyncStore().unlock('pw')).toBe(true)
    expect(dev.profiles.get('p')!.token).toBe('mine')
    expect(dev.core.named('save_profile').map((c) => c.args.profile.name)).toEqual(['q'])
  })

  it('the first profile of a name keeps its place; a strictly newer one replaces it', () => {
    const merged = mergeProfiles([profile('a', 1), profile('b', 5, 'mine')], [profile('c', 1), profile('b', 6, 'theirs'), profile('a')])
    expect(merged.map((p) => [p.name, p.token])).toEqual([['a', 't'], ['b', 'theirs'], ['c', 't']])
    expect(mergeTombstones({ a: 5, b: 9 }, { a: 7, b: 1, c: 3 })).toEqual({ a: 7, b: 9, c: 3 })
    expect(settleDeletions([profile('a', 1)], { a: 0, z: 4 })).toEqual({ profiles: [profile('a', 1)], tombstones: { z: 4 } })
  })

  it('tombstones read only named entries with finite times of at least 0', () => {
    localStorage.setItem(TOMBSTONES_KEY, JSON.stringify({ a: 1, '': 2, b: -1, c: 'x', d: null, e: 0 }))
    expect(readTombstones()).toEqual({ a: 1, e: 0 })
    for (const raw of ['[1,2]', '"x"', 'not json']) {
      localStorage.setItem(TOMBSTONES_KEY, raw)
      expect(readTombstones()).toEqual({})
    }
    markDeleted('a', 50)
    markDeleted('a', 10)
    expect(readTombstones()).toEqual({ a: 50 })
  })
})

/** This device after a successful unlock of the other device's record. */
async function unlockedDevice(local: ConnectionProfile[] = [], settings: Record<string, string> = { 'vesk-a': '1' }) {
  const service = fakeService()
  await otherDeviceWrites(service, 'pw', payload({ profiles: [profile('theirs', 5)], settings }))
  for (const [k, v] of Object.entries(settings)) localStorage.setItem(k, v)
  const dev = device(service, local)
  const sync = useSyncStore()
  expect(await sync.unlock('pw')).toBe(true)
  return { service, dev, sync }
}

describe('pull', () => {
  it('a record with the rev already held applies nothing', async () => {
    const { service, dev, sync } = await unlockedDevice()
    const rev = service.s.rev
    await otherDeviceWrites(service, 'pw', payload({ profiles: [profile('other', 9)], settings: { 'vesk-a': '2' } }))
    service.s.rev = rev
    const calls = dev.core.calls.length
    await sync.pull(true)
    expect(dev.core.calls.slice(calls).map((c) => c.cmd)).toEqual(['account_request'])
    expect(localStorage.getItem('vesk-a')).toBe('1')
    expect(sync.status).toBe('idle')
    expect(reloads).toBe(0)
  })

  it('a newer record is merged; the page reloads only when asked and the settings changed', async () => {
    const { service, dev, sync } = await unlockedDevice()
    await otherDeviceWrites(service, 'pw', payload({ profiles: [profile('theirs', 5), profile('next', 9)], settings: { 'vesk-a': '1' } }))
    await sync.pull(true)
    expect([...dev.profiles.keys()].sort()).toEqual(['next', 'theirs'])
    expect(reloads).toBe(0)
    await otherDeviceWrites(service, 'pw', payload({ profiles: [profile('theirs', 5)], settings: { 'vesk-a': '2' } }))
    await sync.pull(false)
    expect(localStorage.getItem('vesk-a')).toBe('2')
    expect(reloads).toBe(0)
    expect(sync.rev).toBe(service.s.rev)
  })

  it('a record written under another passphrase fails to decrypt and changes nothing', async () => {
    const { service, dev, sync } = await unlockedDevice()
    service.s.record = null
    await otherDeviceWrites(service, 'another', payload({ profiles: [], settings: {} }))
    await sync.pull(true)
    expect(sync.status).toBe('error')
    expect(sync.error).not.toBe('')
    expect([...dev.profiles.keys()]).toEqual(['theirs'])
    expect(localStorage.getItem('vesk-a')).toBe('1')
  })

  it('does nothing while not active', async () => {
    const service = fakeService()
    device(service)
    await useSyncStore().pull(true)
    expect(service.s.gets).toBe(0)
  })
})

describe('push', () => {
  it('a collision with another device is merged and sent again; nothing is lost', async () => {
    const { service, dev, sync } = await unlockedDevice()
    await otherDeviceWrites(service, 'pw', payload({ profiles: [profile('theirs', 5), profile('from-there', 20)], settings: { 'vesk-a': '1', 'vesk-b': 'there' } }))
    dev.profiles.set('from-here', profile('from-here', 30))
    await sync.pushNow()
    expect(sync.error).toBe('')
    expect(sync.status).toBe('idle')
    expect(service.s.puts.map((p) => p.baseRev)).toEqual([1, 2])
    expect(sync.rev).toBe(3)
    const stored = await storedPayload(service, 'pw')
    expect(stored.profiles.map((p) => p.name).sort()).toEqual(['from-here', 'from-there', 'theirs'])
    expect(stored.settings['vesk-b']).toBe('there')
    expect([...dev.profiles.keys()].sort()).toEqual(['from-here', 'from-there', 'theirs'])
  })

  // The other device uploads while this one holds changes it has not sent:
  // the upload collides, downloads theirs and sends the merged state.
  describe('settings in a collision', () => {
    const synced = { 'vesk-a': '1', 'vesk-b': '1', 'vesk-c': '1' }
    it.each([
      ['changed here keeps this value', { 'vesk-a': 'here' }, { 'vesk-a': 'there' }, 'vesk-a', 'here'],
      ['added here keeps this value', { 'vesk-e': 'here' }, {}, 'vesk-e', 'here'],
      ['changed there only is taken', {}, { 'vesk-b': 'there' }, 'vesk-b', 'there'],
      ['added there is taken', {}, { 'vesk-d': 'new' }, 'vesk-d', 'new'],
      ['removed here stays removed', { 'vesk-c': null }, { 'vesk-c': '1' }, 'vesk-c', null],
      ['removed here and changed there stays removed', { 'vesk-c': null }, { 'vesk-c': 'there' }, 'vesk-c', null],
      ['removed there only goes', {}, { 'vesk-b': null }, 'vesk-b', null],
    ] as const)('a setting %s, here and on the service', async (_, here, there, key, want) => {
      const { service, sync } = await unlockedDevice([], synced)
      for (const [k, v] of Object.entries(here)) v === null ? localStorage.removeItem(k) : localStorage.setItem(k, v)
      const theirs: Record<string, string> = { ...synced }
      for (const [k, v] of Object.entries(there)) if (v === null) delete theirs[k]; else theirs[k] = v
      await otherDeviceWrites(service, 'pw', payload({ profiles: [profile('theirs', 5)], settings: theirs }))
      await sync.pushNow()
      expect(sync.error).toBe('')
      expect(service.s.puts.map((p) => p.baseRev)).toEqual([1, 2])
      expect(localStorage.getItem(key)).toBe(want)
      const stored = (await storedPayload(service, 'pw')).settings
      expect(stored[key] ?? null).toBe(want)
      // What neither side touched stays as it was, and the note of the last
      // sync is not a setting: it never travels.
      for (const k of Object.keys(synced)) if (k !== key) expect(stored[k]).toBe('1')
      expect(Object.keys(stored).every((k) => k.startsWith('vesk-'))).toBe(true)
    })

    it('a change kept through a failed re-upload still wins the next collision', async () => {
      const { service, sync } = await unlockedDevice([], synced)
      localStorage.setItem('vesk-a', 'here')
      await otherDeviceWrites(service, 'pw', payload({ settings: { ...synced, 'vesk-b': 'there' } }))
      service.s.conflicts = 2
      await sync.pushNow()
      expect(sync.error).toBe('Sync push conflict (HTTP 409)')
      expect(localStorage.getItem('vesk-a')).toBe('here')
      await otherDeviceWrites(service, 'pw', payload({ settings: { ...synced, 'vesk-a': 'again', 'vesk-b': 'again' } }))
      await sync.pushNow()
      expect(sync.error).toBe('')
      expect((await storedPayload(service, 'pw')).settings).toEqual({ ...synced, 'vesk-a': 'here', 'vesk-b': 'again' })
    })

    it('a setting changed while an upload waits for its answer counts as changed since it', async () => {
      const { service, dev, sync } = await unlockedDevice([], synced)
      const handle = service.handle
      device({ ...service, handle: (a) => {
        const r = handle(a)
        if (a.method === 'PUT') localStorage.setItem('vesk-a', 'later')
        return r
      } })
      localStorage.setItem('vesk-b', 'sent')
      await sync.pushNow()
      expect((await storedPayload(service, 'pw')).settings['vesk-a']).toBe('1')
      device(service, [...dev.profiles.values()])
      await otherDeviceWrites(service, 'pw', payload({ settings: { ...synced, 'vesk-a': 'there', 'vesk-b': 'sent' } }))
      await sync.pushNow()
      expect(localStorage.getItem('vesk-a')).toBe('later')
      expect((await storedPayload(service, 'pw')).settings['vesk-a']).toBe('later')
    })

    it('a plain download still takes the other device\'s settings whole', async () => {
      const { service, sync } = await unlockedDevice([], synced)
      localStorage.setItem('vesk-a', 'here')
      localStorage.setItem('vesk-e', 'here')
      await otherDeviceWrites(service, 'pw', payload({ settings: { ...synced, 'vesk-a': 'there' } }))
      await sync.pull(false)
      expect(collectLocalPreferences()).toEqual({ ...synced, 'vesk-a': 'there' })
    })
  })

  it('a second conflict is reported with its status', async () => {
    const { service, sync } = await unlockedDevice()
    service.s.conflicts = 2
    await sync.pushNow()
    expect(service.s.puts).toHaveLength(2)
    expect(sync.error).toBe('Sync push conflict (HTTP 409)')
    expect(sync.status).toBe('error')
  })

  it.each([
    [500, 'Sync push failed (HTTP 500)'],
    [401, 'Session expired - sign in again'],
  ])('an upload answered %d fails with its text', async (code, text) => {
    const { service, sync } = await unlockedDevice()
    const handle = service.handle
    device({ ...service, handle: (a) => (a.method === 'PUT' ? { status: code, body: null } : handle(a)) })
    await sync.pushNow()
    expect(sync.error).toBe(text)
    expect(sync.status).toBe('error')
  })

  // The service stores an upload at once, but its answer is slow to come
  // back; meanwhile this device changes a setting and asks again, by the
  // timer or by "Sync now" (whose download comes first).
  it.each([
    ['a second upload', (sync: ReturnType<typeof useSyncStore>) => sync.pushNow()],
    ['a download and an upload', async (sync: ReturnType<typeof useSyncStore>) => (await sync.pull(true), await sync.pushNow())],
  ])('%s asked for while an upload waits for its answer keep the newer setting', async (_, again) => {
    const { service, dev, sync } = await unlockedDevice()
    const handle = service.handle
    let answer!: () => void
    const answered = new Promise<void>((r) => (answer = r))
    let arrived!: () => void
    const firstArrived = new Promise<void>((r) => (arrived = r))
    let held = true
    device({ ...service, handle: (a) => {
      const r = handle(a)
      if (a.method !== 'PUT' || !held) return r
      held = false
      arrived()
      return answered.then(() => r)
    } }, [...dev.profiles.values()])
    localStorage.setItem('vesk-a', '2')
    const first = sync.pushNow()
    await firstArrived
    localStorage.setItem('vesk-a', '3')
    const second = again(sync)
    // The answer comes once the second request is done, or (since it may
    // rightly wait for that answer) after a hundred turns of the loop.
    await Promise.race([second, (async () => { for (let i = 0; i < 100; i++) await flush() })()])
    answer()
    await Promise.all([first, second])
    expect(sync.error).toBe('')
    expect(localStorage.getItem('vesk-a')).toBe('3')
    expect((await storedPayload(service, 'pw')).settings['vesk-a']).toBe('3')
    expect(sync.rev).toBe(service.s.rev)
    expect(reloads).toBe(0)
  })

  it('scheduled uploads are coalesced into one, 1.5 s after the last request', async () => {
    const { service, sync } = await unlockedDevice()
    let uploaded!: () => void
    const put = new Promise<void>((r) => (uploaded = r))
    service.s.onPut = () => uploaded()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    for (let i = 0; i < 3; i++) {
      sync.schedulePush()
      await vi.advanceTimersByTimeAsync(1_000)
    }
    sync.schedulePush()
    await vi.advanceTimersByTimeAsync(PUSH_DELAY_MS - 1)
    expect(service.s.puts).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    await put
    expect(service.s.puts).toHaveLength(1)
    await vi.advanceTimersByTimeAsync(PUSH_DELAY_MS * 2)
    expect(service.s.puts).toHaveLength(1)
  })

  // What a check waits on before it reads the service: nothing due, nothing on its way.
  it('an upload is pending from its request through its delay, a collision and the second try, until answered', async () => {
    const { service, dev, sync } = await unlockedDevice()
    const handle = service.handle
    const answers: (() => void)[] = []
    let arrived = () => {}
    device({ ...service, handle: (a) => {
      const r = handle(a)
      if (a.method !== 'PUT') return r
      arrived()
      return new Promise((ok) => answers.push(() => ok(r)))
    } }, [...dev.profiles.values()])
    const nextPut = () => new Promise<void>((r) => (arrived = r))
    const answerPut = () => answers.shift()!()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    expect(sync.pending).toBe(false)
    sync.schedulePush()
    expect(sync.pending).toBe(true)
    // Another device moves the record on: the first try collides.
    await otherDeviceWrites(service, 'pw', payload({ profiles: [profile('theirs', 5)], settings: { 'vesk-a': '2' } }))
    let put = nextPut()
    await vi.advanceTimersByTimeAsync(PUSH_DELAY_MS)
    await put
    expect(sync.pending).toBe(true)
    put = nextPut()
    answerPut()
    await put
    expect(sync.pending).toBe(true)
    answerPut()
    await vi.waitFor(() => expect(sync.pending).toBe(false))
    expect(sync.error).toBe('')
    expect(sync.rev).toBe(service.s.rev)
    expect(service.s.puts.map((p) => p.baseRev)).toEqual([service.s.rev - 2, service.s.rev - 1])
  })

  it('an upload scheduled and then dropped by locking is no longer pending', async () => {
    const { sync } = await unlockedDevice()
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    sync.schedulePush()
    expect(sync.pending).toBe(true)
    sync.lock()
    expect(sync.pending).toBe(false)
  })

  it('an upload request while not active does nothing, and never fails its caller', async () => {
    const service = fakeService()
    device(service)
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    useSyncStore().schedulePush()
    await vi.advanceTimersByTimeAsync(PUSH_DELAY_MS * 2)
    expect(service.s.puts).toEqual([])
    setActivePinia(undefined)
    expect(() => requestSyncPush()).not.toThrow()
  })

  it('saving a profile clears its tombstone and asks for an upload', async () => {
    const { service } = await unlockedDevice()
    markDeleted('p', 5)
    let uploaded!: () => void
    const put = new Promise<void>((r) => (uploaded = r))
    service.s.onPut = () => uploaded()
    await useConnectionStore().saveProfile(profile('p'))
    expect(readTombstones()).toEqual({})
    await put
    const stored = await storedPayload(service, 'pw')
    expect(stored.profiles.find((p) => p.name === 'p')!.updated_at).toBeGreaterThan(0)
  })
})

it('a renamed profile is stamped anew, so an older deletion of its new name elsewhere does not remove it', async () => {
  const { service, dev } = await unlockedDevice([profile('home', 1)])
  await otherDeviceWrites(service, 'pw', payload({ profiles: [profile('theirs', 5)], deletedProfiles: { work: 100 } }))
  await useSyncStore().pull(false)
  expect(readTombstones()).toEqual({ work: 100 })
  await useConnectionStore().renameProfile('home', 'work')
  expect(dev.profiles.get('work')!.updated_at).toBeGreaterThan(100)
  expect(readTombstones()).toEqual({ home: expect.any(Number) })
  await otherDeviceWrites(service, 'pw', payload({ profiles: [profile('theirs', 5)], deletedProfiles: { work: 100 } }))
  await useSyncStore().pull(false)
  expect([...dev.profiles.keys()].sort()).toEqual(['theirs', 'work'])
})

describe('lock and turn off', () => {
  it('lock forgets the key; turning off forgets the passphrase and marks the opt-out', async () => {
    const { dev, sync } = await unlockedDevice()
    sync.lock()
    expect(sync.unlocked).toBe(false)
    expect(sync.rev).toBe(0)
    expect(sync.enabled).toBe(true)
    expect(sync.remoteBlobExists).toBe(false)
    await sync.disable()
    expect(sync.enabled).toBe(false)
    expect(localStorage.getItem(ENABLED_KEY)).toBeNull()
    expect(localStorage.getItem(OPTOUT_KEY)).toBe('1')
    expect(localStorage.getItem(SETTINGS_BASE_KEY)).toBeNull()
    expect(dev.remembered()).toBeNull()
  })
})

describe('start-up watcher', () => {
  const router = () => ({ push: vi.fn(() => Promise.resolve()) }) as unknown as Router & { push: ReturnType<typeof vi.fn> }

  it('offers synced data when the service holds some; the action opens the account tab', async () => {
    const service = fakeService()
    await otherDeviceWrites(service, 'pw', payload())
    device(service)
    const info = vi.spyOn(toast, 'info')
    const r = router()
    const stop = startSyncWatcher(r)
    await vi.waitFor(() => expect(info).toHaveBeenCalled(), { timeout: 30_000, interval: 5 })
    stop()
    const [text, opts] = info.mock.calls[0] as [string, any]
    expect(text).toBe('Synced data available on this account')
    expect(opts.description).toBe('Unlock with your sync passphrase to restore your connection profiles and settings on this device.')
    expect(opts.duration).toBe(OFFER_TOAST_MS)
    expect(opts.action.label).toBe('Unlock')
    opts.action.onClick()
    expect(r.push).toHaveBeenCalledWith({ name: 'settings', query: { tab: 'account' } })
    expect(accountSession.value).toBe(true)
  })

  it('after turning off and a restart there is no probe; a successful unlock clears the opt-out', async () => {
    const service = fakeService()
    await otherDeviceWrites(service, 'pw', payload())
    localStorage.setItem(OPTOUT_KEY, '1')
    const dev = device(service)
    const info = vi.spyOn(toast, 'info')
    const stop = startSyncWatcher(router())
    await vi.waitFor(() => expect(dev.core.named('account_session_status')).toHaveLength(1), { timeout: 30_000, interval: 5 })
    await flush()
    stop()
    expect(service.s.gets).toBe(0)
    expect(info).not.toHaveBeenCalled()
    expect(await useSyncStore().unlock('pw')).toBe(true)
    expect(localStorage.getItem(OPTOUT_KEY)).toBeNull()
  })

  it('an enabled device unlocks with the remembered passphrase; one that no longer unlocks is forgotten', async () => {
    const service = fakeService()
    await otherDeviceWrites(service, 'pw', payload({ settings: { 'vesk-a': '1' } }))
    localStorage.setItem('vesk-a', '1')
    localStorage.setItem(ENABLED_KEY, '1')
    device(service, [], { remembered: 'pw' })
    const sync = useSyncStore()
    const stop = startSyncWatcher(router())
    await vi.waitFor(() => expect(sync.unlocked).toBe(true), { timeout: 30_000, interval: 5 })
    // The session ends: the key goes; it comes back with the session.
    onAccountSessionChanged({ signed_in: false })
    expect(sync.unlocked).toBe(false)
    expect(accountSession.value).toBe(false)
    stop()

    freshPinia()
    localStorage.setItem(ENABLED_KEY, '1')
    const dev = device(service, [], { remembered: 'stale' })
    const again = useSyncStore()
    const stop2 = startSyncWatcher(router())
    await vi.waitFor(() => expect(dev.remembered()).toBeNull(), { timeout: 30_000, interval: 5 })
    stop2()
    expect(again.unlocked).toBe(false)
    expect(again.error).toBe('Wrong sync passphrase')
  })

  it('a page that becomes visible downloads while the sync is active', async () => {
    const { service } = await unlockedDevice()
    const stop = startSyncWatcher(router())
    const gets = service.s.gets
    Object.defineProperty(document, 'visibilityState', { value: 'visible', configurable: true })
    document.dispatchEvent(new Event('visibilitychange'))
    await vi.waitFor(() => expect(service.s.gets).toBeGreaterThan(gets), { timeout: 30_000, interval: 5 })
    stop()
  })

  it('without a desktop shell the session counts as absent', async () => {
    setTransportForTests({ kind: 'none', call: () => Promise.reject(new Error('no shell')) })
    const sync = useSyncStore()
    const lock = vi.spyOn(sync, 'lock')
    const stop = startSyncWatcher(router())
    await vi.waitFor(() => expect(lock).toHaveBeenCalled(), { timeout: 30_000, interval: 5 })
    stop()
    expect(accountSession.value).toBe(false)
  })
})

it('the verifier constant has 21 ASCII characters', () => {
  expect(VERIFIER_TEXT).toMatch(/^[\x20-\x7e]{21}$/)
})

describe('SyncCard', () => {
  const button = (w: ReturnType<typeof mount>, id: string) => w.get(`[data-testid="${id}"]`).element as HTMLButtonElement

  it('sets up, then syncs now and turns off on this device', async () => {
    const service = fakeService()
    device(service)
    const success = vi.spyOn(toast, 'success')
    const w = mount(SyncCard, { attachTo: document.body })
    expect(w.text()).toContain('Cloud sync')
    expect(w.text()).toContain('Keep your connection profiles and app settings in sync across every device signed into this account.')
    expect(w.get('strong').text()).toBe('cannot be recovered if you forget it')
    expect(w.text()).toContain('Create a sync passphrase')
    expect(w.get('[data-testid="sync-passphrase"]').attributes('placeholder')).toBe('A strong passphrase')
    expect(w.get('[data-testid="sync-passphrase"]').attributes('autocomplete')).toBe('off')
    await w.get('[data-testid="sync-passphrase"]').setValue('   ')
    expect(button(w, 'sync-submit').disabled).toBe(true)
    expect(button(w, 'sync-submit').textContent?.trim()).toBe('Enable cloud sync')
    await w.get('[data-testid="sync-passphrase"]').setValue('  pw  ')
    await w.get('form').trigger('submit')
    await vi.waitFor(() => expect(success).toHaveBeenCalledWith('Cloud sync enabled'), { timeout: 30_000, interval: 5 })
    expect(await storedPayload(service, 'pw')).toMatchObject({ v: 2 })
    await nextTick()
    expect(w.get('[data-testid="sync-card"]').attributes('data-mode')).toBe('active')
    expect(w.text()).toContain('End-to-end encrypted')
    expect(w.get('[data-testid="sync-last-synced"]').text()).toMatch(/^Last synced (?!never)/)

    button(w, 'sync-now').click()
    await vi.waitFor(() => expect(success).toHaveBeenCalledWith('Synced'), { timeout: 30_000, interval: 5 })

    button(w, 'sync-turn-off').click()
    await nextTick()
    const dialog = document.querySelector('[data-testid="confirm-dialog"]')!
    expect(dialog.textContent).toContain('Turn off cloud sync?')
    expect(dialog.textContent).toContain('This device stops syncing and forgets your passphrase.')
    const off = [...dialog.querySelectorAll('button')].find((b) => b.textContent === 'Turn off') as HTMLButtonElement
    off.click()
    await vi.waitFor(() => expect(success).toHaveBeenCalledWith('Cloud sync turned off on this device'), { timeout: 30_000, interval: 5 })
    await nextTick()
    expect(w.get('[data-testid="sync-card"]').attributes('data-mode')).toBe('unlock')
    w.unmount()
  })

  it('unlocks synced data and shows a failure under the card', async () => {
    const service = fakeService()
    await otherDeviceWrites(service, 'pw', payload())
    device(service)
    const sync = useSyncStore()
    await sync.probeRemote()
    const success = vi.spyOn(toast, 'success')
    const w = mount(SyncCard, { attachTo: document.body })
    expect(w.text()).toContain('This account has synced data. Enter your sync passphrase to unlock it on this device.')
    expect(w.get('[data-testid="sync-passphrase"]').attributes('placeholder')).toBe('Your sync passphrase')
    expect(button(w, 'sync-submit').textContent?.trim()).toBe('Unlock sync')
    await w.get('[data-testid="sync-passphrase"]').setValue('nope')
    await w.get('form').trigger('submit')
    await vi.waitFor(() => expect(w.find('[data-testid="sync-error"]').exists()).toBe(true), { timeout: 30_000, interval: 5 })
    expect(w.get('[data-testid="sync-error"]').text()).toBe('Wrong sync passphrase')
    await w.get('[data-testid="sync-passphrase"]').setValue('pw')
    await w.get('form').trigger('submit')
    await vi.waitFor(() => expect(success).toHaveBeenCalledWith('Sync unlocked'), { timeout: 30_000, interval: 5 })
    expect(w.get('[data-testid="sync-card"]').attributes('data-mode')).toBe('active')
    w.unmount()
  })
})

describe('the Account tab', () => {
  it('shows the card while an account session exists, else says there is none', async () => {
    device(fakeService())
    const { createRouter, createMemoryHistory } = await import('vue-router')
    const SettingsView = (await import('../settings/SettingsView.vue')).default
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/settings', name: 'settings', component: SettingsView }] })
    await router.push('/settings?tab=account')
    accountSession.value = false
    const w = mount(SettingsView, { global: { plugins: [router] }, attachTo: document.body })
    await flush()
    expect(w.get('[data-testid="settings-account"]').text()).toBe('No account session on this device.')
    expect(w.find('[data-testid="sync-card"]').exists()).toBe(false)
    accountSession.value = true
    await nextTick()
    expect(w.find('[data-testid="sync-card"]').exists()).toBe(true)
    expect(w.find('[data-testid="settings-account"]').exists()).toBe(false)
    w.unmount()
    accountSession.value = false
  })
})

describe('upload requests from the preference writers and the connection store', () => {
  const flip = (n: number) => (n === 20 ? 21 : 20)
  it.each([
    ['the theme', async () => {
      const { resetThemeForTests, useTheme } = await import('../../theme')
      resetThemeForTests()
      const t = useTheme()
      t.setCustomCSS(`${t.customCSS.value} `)
    }],
    ['the terminal settings', async () => {
      const t = await import('../../terminal/settings')
      t.setPadding(flip(t.padding.value))
    }],
    ['the battery saver', async () => {
      const r = await import('../../app/resume')
      r.setSleepMinutes(flip(r.sleepMinutes.value))
    }],
    ['the chat defaults', async () => {
      const { useChatDefaults } = await import('../agents/providers')
      const c = useChatDefaults()
      c.setShowAgentActivity(!c.showAgentActivity)
    }],
    ['the notes preferences', async () => {
      const n = await import('../notes/prefs')
      n.setNotesFontSize(flip(n.notesFontSize.value))
    }],
    ['the spell checking', async () => {
      const { useSpellSettings } = await import('../../editor/spell/speller')
      const s = useSpellSettings()
      s.setEnabled(!s.enabled.value)
    }],
    ['a profile deletion', async () => void (await useConnectionStore().deleteProfile('x'))],
    ['a profile rename', async () => void (await useConnectionStore().renameProfile('x', 'y'))],
  ])('%s', async (_, change) => {
    device(fakeService(), [profile('x', 1)])
    const push = vi.spyOn(useSyncStore(), 'schedulePush')
    await change()
    await vi.waitFor(() => expect(push).toHaveBeenCalled(), { timeout: 30_000, interval: 5 })
  })
})
