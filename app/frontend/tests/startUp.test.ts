// The start-up's order: the saved profiles may be asked for while the event
// hub registers its listeners, but nothing connects, and no profile is taken,
// before the hub is ready.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, flush, freshPinia } from './helpers'
import { askSavedProfiles, connectDefaultProfile } from '../src/app/startUp'
import { CORE_CLUSTER_WAIT_MS, useConnectionStore } from '../src/features/connection/store'
import { useClusterStore } from '../src/features/cluster/store'
import type { ConnectionProfile } from '../src/stores/types'

const profile = (name: string, is_default: boolean): ConnectionProfile =>
  ({ name, addresses: [`${name}:9178`], nodes: [], token: `tok-${name}`, is_default }) as ConnectionProfile
const lone = { node_id: 'n1', display_name: 'one', peers: [] } as any
const connected = { address: 'b:9178', daemon_version: '1.0', platform: 'linux-x64', cluster_token: null, effective_token: null, connection_id: 'c1' }

function gate() {
  let open!: () => void
  const ready = new Promise<void>((r) => (open = r))
  return { ready, open }
}

beforeEach(() => freshPinia())
afterEach(() => vi.useRealTimers())

describe('start-up connect', () => {
  it('asks for the profiles before the event hub is ready, and takes them and connects only after', async () => {
    const core = fakeCore({ get_profiles: () => [profile('a', false), profile('b', true)], connect: () => connected })
    const conn = useConnectionStore()
    const hub = gate()
    const done = connectDefaultProfile(hub.ready)
    await flush()
    expect(core.calls.map((c) => c.cmd)).toEqual(['get_profiles'])
    expect(conn.profiles).toEqual([])
    hub.open()
    await done
    expect(conn.profiles.map((p) => p.name)).toEqual(['a', 'b'])
    expect(core.named('connect').map((c) => [c.args.addresses, c.args.token, c.args.profileName])).toEqual([[['b:9178'], 'tok-b', 'b']])
    expect(conn.connectingProfileName).toBe('b')
  })

  it.each([
    ['no profile is the default', () => [profile('a', false)]],
    ['the profiles cannot be read', () => Promise.reject('no profiles file')],
  ])('connects to nothing when %s', async (_, answer) => {
    const core = fakeCore({ get_profiles: answer, connect: () => connected })
    const hub = gate()
    const done = connectDefaultProfile(hub.ready)
    hub.open()
    await done
    await flush()
    expect(core.named('connect')).toEqual([])
  })

  // A page loaded anew while the core still holds the connection made before.
  it.each([
    ['the core holds a connection', true, true],
    ['the core holds none', false, false],
    ['the core cannot say', 'failed', false],
  ])('without a default profile, asks the core and is connected when %s', async (_, held, up) => {
    const core = fakeCore({
      get_profiles: () => [profile('a', false)],
      is_connected: () => (held === 'failed' ? Promise.reject('gone') : held),
      cluster_status: () => void useClusterStore().handleClusterStatus({ cluster: lone }),
    })
    const conn = useConnectionStore()
    await connectDefaultProfile(Promise.resolve())
    expect(core.calls.map((c) => c.cmd)).toEqual(['get_profiles', 'is_connected', ...(up ? ['cluster_status', 'get_cluster_config'] : [])])
    expect(conn.connected).toBe(up)
    expect(conn.connectedAddress).toBe(null)
    expect(conn.activeProfileName).toBe(null)
  })

  // As after a connect, the node is known once the page shows the connection.
  it('shows the core\'s connection once its cluster status is in, or after a while without one', async () => {
    vi.useFakeTimers()
    let answer!: () => void
    fakeCore({
      get_profiles: () => [],
      is_connected: () => true,
      cluster_status: () => void (answer = () => useClusterStore().handleClusterStatus({ cluster: lone })),
    })
    const conn = useConnectionStore()
    const done = connectDefaultProfile(Promise.resolve())
    await vi.advanceTimersByTimeAsync(1000)
    expect(conn.connected).toBe(false)
    answer()
    await done
    expect(conn.connected).toBe(true)
    expect(useClusterStore().cluster?.node_id).toBe('n1')

    freshPinia()
    fakeCore({ get_profiles: () => [], is_connected: () => true })
    const silent = connectDefaultProfile(Promise.resolve())
    await vi.advanceTimersByTimeAsync(CORE_CLUSTER_WAIT_MS - 1)
    expect(useConnectionStore().connected).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    await silent
    expect(useConnectionStore().connected).toBe(true)
  })

  it('a connect begun while the core is asked is the one that counts', async () => {
    let answer!: (up: boolean) => void
    fakeCore({
      get_profiles: () => [],
      is_connected: () => new Promise<boolean>((r) => (answer = r)),
      connect: () => Promise.reject('refused'),
    })
    const conn = useConnectionStore()
    const done = connectDefaultProfile(Promise.resolve())
    await flush()
    const refused = conn.connect(['a:9178'], 't').catch(() => {})
    answer(true)
    await done
    expect(conn.connected).toBe(false)
    await refused
    expect(conn.connected).toBe(false)
  })

  // The root asks before it renders, so the answer waits when its mount ends.
  it('takes the profiles the root asked for before its mount, and asks no second time', async () => {
    const core = fakeCore({ get_profiles: () => [profile('a', false), profile('b', true)], connect: () => connected })
    const asked = askSavedProfiles()
    await flush()
    expect(core.calls.map((c) => c.cmd)).toEqual(['get_profiles'])
    await connectDefaultProfile(Promise.resolve(), asked)
    expect(core.calls.map((c) => c.cmd)).toEqual(['get_profiles', 'connect'])
    expect(useConnectionStore().connectingProfileName).toBe('b')
  })

  it('is connected only when the fresh connect has lasted 750 ms, and sends nothing else before', async () => {
    vi.useFakeTimers()
    const core = fakeCore({ get_profiles: () => [profile('b', true)], connect: () => connected })
    const conn = useConnectionStore()
    await connectDefaultProfile(Promise.resolve())
    await vi.advanceTimersByTimeAsync(749)
    expect(conn.connected).toBe(false)
    expect(core.calls.map((c) => c.cmd)).toEqual(['get_profiles', 'connect'])
    await vi.advanceTimersByTimeAsync(1)
    expect(conn.connected).toBe(true)
    expect(conn.connectingProfileName).toBe(null)
  })
})
