import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { candidateAddresses, connectionHooks, reconnectDelay, useConnectionStore, PINNED_NODES_KEY } from './store'
import type { ConnectionProfile, NodeEntry } from '../../stores/types'
import { markDeleted, readTombstones } from '../sync/tombstones'

const node = (id: string, address: string, addresses: string[] = []): NodeEntry => ({
  node_id: id, display_name: id, address, addresses, iroh_endpoint_id: null, iroh_relay_url: null,
})
const okResult = (address = '127.0.0.1:9178', id = 'conn-1') => ({
  address, daemon_version: '1.0', platform: 'linux-x64', cluster_token: null, effective_token: null, connection_id: id,
})

beforeEach(() => {
  freshPinia()
  vi.useFakeTimers()
})
afterEach(() => vi.useRealTimers())
// A reloaded page: new stores over the same local storage.
const freshStore = () => setActivePinia(createPinia())

describe('reconnect schedule', () => {
  it.each([[1, 500], [2, 1000], [3, 2000], [4, 4000], [5, 8000], [6, 15000], [7, 30000], [8, 60000], [9, 60000], [10, 60000]])(
    'attempt %d waits %d ms', (n, ms) => expect(reconnectDelay(n)).toBe(ms),
  )

  it('a dropped connection reconnects with back-off until a connect succeeds', async () => {
    let fail = true
    const core = fakeCore({ connect: () => (fail ? Promise.reject('refused') : okResult()) })
    const conn = useConnectionStore()
    fail = false
    const p = conn.connect(['127.0.0.1:9178'], 'tok')
    await vi.advanceTimersByTimeAsync(750)
    await p
    fail = true
    conn.handleDisconnected('connection closed', 'server_close')
    expect(conn.isReconnecting).toBe(true)
    expect(conn.error).toBe('connection closed')
    await vi.advanceTimersByTimeAsync(500)
    expect(core.named('connect')).toHaveLength(2)
    expect(conn.reconnectAttempt).toBe(2)
    await vi.advanceTimersByTimeAsync(999)
    expect(core.named('connect')).toHaveLength(2)
    fail = false
    await vi.advanceTimersByTimeAsync(1)
    expect(conn.connected).toBe(true)
    expect(conn.isReconnecting).toBe(false)
    expect(conn.reconnectAttempt).toBe(0)
  })

  it.each([
    ['dropped before its answer came', false, true],
    ['another one dropped meanwhile', true, false],
  ])('a disconnect heard while a connect is in flight: %s', async (_, stillUp, reconnects) => {
    const core = fakeCore({ connect: () => okResult(), is_connected: () => stillUp })
    const conn = useConnectionStore()
    const p = conn.connect(['127.0.0.1:9178'], 'tok')
    conn.handleDisconnected('connection closed', 'server_close')
    await vi.advanceTimersByTimeAsync(750)
    await p
    expect(core.named('is_connected')).toHaveLength(1)
    expect(conn.connected).toBe(stillUp)
    expect(conn.isReconnecting).toBe(reconnects)
  })

  it('reconnectNow during a long wait starts again at attempt 1', async () => {
    fakeCore({ connect: () => okResult() })
    const conn = useConnectionStore()
    const p = conn.connect(['a:1'], 't')
    await vi.advanceTimersByTimeAsync(750)
    await p
    const again = fakeCore({ connect: () => Promise.reject('refused') })
    conn.handleDisconnected('gone', 'socket_error')
    await vi.advanceTimersByTimeAsync(500 + 1000 + 2000)
    expect(conn.reconnectAttempt).toBe(4)
    conn.reconnectNow()
    expect(conn.reconnectAttempt).toBe(1)
    await vi.advanceTimersByTimeAsync(500)
    expect(again.named('connect')).toHaveLength(4)
  })

  it('a user disconnect never reconnects', async () => {
    const core = fakeCore({ connect: () => okResult() })
    const conn = useConnectionStore()
    const p = conn.connect(['a:1'], 't')
    await vi.advanceTimersByTimeAsync(750)
    await p
    await conn.disconnect()
    conn.handleDisconnected('closed', 'user')
    await vi.advanceTimersByTimeAsync(120_000)
    expect(core.named('connect')).toHaveLength(1)
    expect(conn.isReconnecting).toBe(false)
  })
})

describe('connect', () => {
  it('a fresh connect lasts at least 750 ms and records the connection id', async () => {
    fakeCore({ connect: () => okResult('10.0.0.1:9178', 'c-9') })
    const conn = useConnectionStore()
    let done = false
    conn.connect(['10.0.0.1:9178'], 't').then(() => (done = true))
    await vi.advanceTimersByTimeAsync(749)
    expect(done).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(done).toBe(true)
    expect(conn.connectedAddress).toBe('10.0.0.1:9178')
    expect(conn.connectionId).toBe('c-9')
    expect(JSON.parse(localStorage.getItem('vesk.priorConnectionIds')!)[0].id).toBe('c-9')
  })

  it('a fresh connect that fails at once still lasts 750 ms', async () => {
    fakeCore({ connect: () => Promise.reject('connection refused') })
    const conn = useConnectionStore()
    let failed = false
    conn.connect(['a:1'], 't').catch(() => (failed = true))
    await vi.advanceTimersByTimeAsync(749)
    expect(failed).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(failed).toBe(true)
  })

  it.each([
    ['the page goes away', () => window.dispatchEvent(new Event('pagehide'))],
    ['the connection fails', () => useConnectionStore().handleDisconnected('closed', 'network')],
  ])('a connection id stays a prior id for 10 minutes from when %s, not from its connect', async (_, end) => {
    fakeCore({ connect: () => okResult('10.0.0.1:9178', 'c-long') })
    const conn = useConnectionStore()
    const p = conn.connect(['10.0.0.1:9178'], 't')
    await vi.advanceTimersByTimeAsync(750)
    await p
    await vi.advanceTimersByTimeAsync(30 * 60_000)
    end()
    await vi.advanceTimersByTimeAsync(9 * 60_000)
    freshStore()
    const again = useConnectionStore().connect(['10.0.0.1:9178'], 't')
    await vi.advanceTimersByTimeAsync(750)
    await again
    expect([...useConnectionStore().priorConnectionIds]).toContain('c-long')
  })

  it('a failure stores the error text and passes it on', async () => {
    fakeCore({ connect: () => Promise.reject('authentication failed: invalid token') })
    const conn = useConnectionStore()
    const p = conn.connect(['a:1'], 'wrong')
    const caught = p.catch((e) => e)
    await vi.advanceTimersByTimeAsync(750)
    expect(await caught).toBe('authentication failed: invalid token')
    expect(conn.error).toBe('Authentication failed: invalid token')
    expect(conn.connected).toBe(false)
    expect(conn.connecting).toBe(false)
  })

  it('a hanging connect is abandoned after 60 s', async () => {
    fakeCore({ connect: () => new Promise(() => {}) })
    const conn = useConnectionStore()
    const caught = conn.connect(['a:1'], 't').catch((e) => String(e))
    await vi.advanceTimersByTimeAsync(60_000)
    expect(await caught).toContain('Connection attempt timed out')
  })

  it('cancelling while in flight ignores the later result', async () => {
    let finish!: (v: unknown) => void
    fakeCore({ connect: () => new Promise((r) => (finish = r)) })
    const conn = useConnectionStore()
    const p = conn.connect(['a:1'], 't')
    await conn.cancelConnect()
    expect(conn.connecting).toBe(false)
    finish(okResult())
    await vi.advanceTimersByTimeAsync(750)
    await p
    expect(conn.connected).toBe(false)
  })

  it('a pinned node is tried first and its address count is sent', async () => {
    const profile: ConnectionProfile = {
      name: 'home', addresses: ['seed:1'], token: 't', is_default: false,
      nodes: [node('B', 'b:1', ['b2:1']), node('A', 'a:1', ['127.0.0.1:1', 'a2:1'])],
    }
    const core = fakeCore({ get_profiles: () => [profile], connect: () => okResult() })
    localStorage.setItem(PINNED_NODES_KEY, JSON.stringify({ home: 'A' }))
    const conn = useConnectionStore()
    await conn.loadProfiles()
    const p = conn.connect(['seed:1'], 't', 'home')
    await vi.advanceTimersByTimeAsync(750)
    await p
    const args = core.named('connect')[0].args
    expect(args.addresses).toEqual(['a:1', '127.0.0.1:1', 'a2:1', 'b:1', 'b2:1'])
    expect(args.preferredAddressCount).toBe(2)
    expect(args.preferredIrohCount).toBe(0)
  })
})

describe('profile nodes from the cluster', () => {
  async function connected(profile: ConnectionProfile) {
    const core = fakeCore({ get_profiles: () => [profile], connect: () => okResult('a:1') })
    const conn = useConnectionStore()
    await conn.loadProfiles()
    const p = conn.connect(['a:1'], 't', profile.name)
    await vi.advanceTimersByTimeAsync(750)
    await p
    return { core, conn }
  }

  it('a lone node does not shrink a learned cluster', async () => {
    const { core, conn } = await connected({ name: 'p', addresses: ['a:1'], token: 't', is_default: false, nodes: [node('A', 'a:1'), node('B', 'b:1'), node('C', 'c:1')] })
    conn.updateActiveProfileFromCluster({ node_id: 'A', peers: [] })
    expect(core.named('save_profile')).toHaveLength(0)
  })

  it('the same cluster status twice writes the profile once', async () => {
    const { core, conn } = await connected({ name: 'p', addresses: ['a:1'], token: 't', is_default: false, nodes: [] })
    const status = { node_id: 'A', display_name: 'alpha', peers: [{ id: 'B', address: 'b:1', connected: true }] }
    conn.updateActiveProfileFromCluster(status)
    conn.updateActiveProfileFromCluster(status)
    await vi.advanceTimersByTimeAsync(0)
    const saves = core.named('save_profile')
    expect(saves).toHaveLength(1)
    expect(saves[0].args.profile.nodes.map((n: NodeEntry) => n.node_id)).toEqual(['A', 'B'])
  })
})

describe('switching to a node', () => {
  it('a node whose only address is loopback keeps it', async () => {
    const core = fakeCore({ connect: () => okResult() })
    const conn = useConnectionStore()
    const p = conn.connect(['x:1'], 't')
    await vi.advanceTimersByTimeAsync(750)
    await p
    const s = conn.switchToNode('N1', ['127.0.0.1:9178'], 'n1')
    await vi.advanceTimersByTimeAsync(750)
    await s
    expect(core.named('connect')[1].args.addresses).toEqual(['127.0.0.1:9178'])
  })

  it('without credentials it fails with a clear text', async () => {
    fakeCore()
    const conn = useConnectionStore()
    await expect(conn.switchToNode('N1', ['10.0.0.2:1'])).rejects.toThrow('No saved credentials to reconnect with')
  })
})

it('candidate addresses skip empty values and repeats', () => {
  const p: ConnectionProfile = { name: 'x', addresses: [], token: '', is_default: false, nodes: [node('A', 'a:1', ['a:1', '']), node('B', '', ['b:1'])] }
  expect(candidateAddresses(p, 'B')).toEqual(['b:1', 'a:1'])
})

describe('what other stores hear', () => {
  it('saves, deletes and renames keep the deletion marks unless told not to; connects and disconnects reach the update hooks', async () => {
    const heard: string[] = []
    connectionHooks.connected = (v) => heard.push(`connected ${v}`)
    connectionHooks.disconnected = () => heard.push('disconnected')
    try {
      fakeCore({ connect: () => ({ ...okResult(), effective_token: 'new' }), get_profiles: () => [{ name: 'p', addresses: ['x:1'], nodes: [], token: 'old', is_default: false }] })
      const conn = useConnectionStore()
      for (const n of ['a', 'b', 'd']) markDeleted(n, 5)
      await conn.loadProfiles()
      await conn.saveProfile({ name: 'a', addresses: ['x:1'], nodes: [], token: 't', is_default: false })
      await conn.saveProfile({ name: 'b', addresses: ['x:1'], nodes: [], token: 't', is_default: false }, { sync: false })
      await conn.deleteProfile('e')
      await conn.deleteProfile('f', { sync: false })
      await conn.renameProfile('c', 'd')
      const p = conn.connect(['x:1'], 'old', 'p')
      await vi.advanceTimersByTimeAsync(750)
      await p
      await conn.disconnect()
      const marks = readTombstones()
      expect(Object.keys(marks).sort()).toEqual(['b', 'c', 'e'])
      expect(marks.b).toBe(5)
      expect(marks.c).toBeGreaterThan(5)
      expect(heard).toEqual(['connected 1.0', 'disconnected'])
    } finally {
      for (const k of Object.keys(connectionHooks) as (keyof typeof connectionHooks)[]) connectionHooks[k] = () => {}
    }
  })
})

describe('connect view', () => {
  // The browser's own "fill in this field" bubble must not stand in for the
  // page's text: the form has to reach its own check with an empty token.
  it('the node dialog says "Token or password is required." and connects nothing', async () => {
    vi.useRealTimers()
    const scanned = { address: '10.1.2.3:9178', reachable: true, is_vesk_daemon: true, source: 'lan', display_name: 'box' }
    const core = fakeCore({ get_profiles: () => [], scan_for_daemons: () => [scanned] })
    document.body.innerHTML = ''
    const { mount } = await import('@vue/test-utils')
    const View = (await import('./ConnectView.vue')).default
    const w = mount(View, { attachTo: document.body })
    await useConnectionStore().scan()
    await flush()
    ;(document.querySelector('[data-testid="scan-10.1.2.3:9178"]') as HTMLButtonElement).click()
    await flush()
    ;[...document.querySelectorAll('[data-testid="node-dialog"] button')].find((b) => b.textContent?.trim() === 'Connect')!.dispatchEvent(new MouseEvent('click', { bubbles: true }))
    await flush()
    expect(document.querySelector('[data-testid="node-dialog"]')?.textContent).toContain('Token or password is required.')
    expect(core.named('connect')).toHaveLength(0)
    w.unmount()
  })
})
