import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, freshPinia, flush } from '../../../tests/helpers'

const shown: { kind: string; text: string }[] = []
vi.mock('../../lib/toast', () => {
  const make = (kind: string) => (text: string) => shown.push({ kind, text })
  return { toast: Object.assign(make('default'), { error: make('error'), warning: make('warning'), info: make('info'), success: make('success'), loading: make('loading'), dismiss: () => {} }) }
})

import { useClusterStore, MIN_DISPLAY_MS } from './store'
import { useConnectionStore } from '../connection/store'
import { useProjectsStore } from '../projects/store'
import {
  addressBadges, adoptionCandidates, advertiseAddress, badgeText, bytesText, clusterVersions, compareVersions, joinRemotePeers, liveness,
  metricTiles, prefillFrom, rateText, sortedNodes, sparkPath, updateCheckOutcome, type NodeMetricsSample,
} from './nodes'
import { applyLocalPreferences, collectLocalPreferences, pageReload, useClusterPreferences } from './preferences'
import { UI_FONT_KEY } from '../../app/uiFont'

beforeEach(() => {
  freshPinia()
  shown.length = 0
})
afterEach(() => vi.useRealTimers())

const sample = (at: string, extra: Partial<NodeMetricsSample> = {}): NodeMetricsSample => ({
  at, cpu_pct: 10, mem_used: 50, mem_total: 100, swap_used: 0, swap_total: 0, net_rx_bps: 0, net_tx_bps: 0, disk_used: 1, disk_total: 4, ...extra,
})
const status = (peers: any[], at = 't0') => ({ cluster: { node_id: 'self', display_name: 'me', peers, metrics: { current: sample(at), avg_cpu_pct: 10 } } })
const peer = (id: string, connected = true, more: Record<string, unknown> = {}) => ({ id, display_name: id, connected, ...more })

describe('cluster store: status', () => {
  it('two refreshes before the answer send one cluster_status', async () => {
    const core = fakeCore()
    const store = useClusterStore()
    await Promise.all([store.refresh(), store.refresh()])
    expect(core.named('cluster_status')).toHaveLength(1)
  })

  it('a status 200 ms after refresh is applied 550 ms later; sync time and latency at once', async () => {
    vi.useFakeTimers()
    fakeCore()
    const store = useClusterStore()
    void store.refresh()
    vi.advanceTimersByTime(200)
    store.handleClusterStatus(status([]))
    expect(store.lastLatencyMs).toBe(200)
    expect(store.lastSyncAt).not.toBeNull()
    expect(store.cluster).toBeNull()
    vi.advanceTimersByTime(MIN_DISPLAY_MS - 200 - 1)
    expect(store.cluster).toBeNull()
    vi.advanceTimersByTime(1)
    expect(store.cluster?.node_id).toBe('self')
    expect(store.refreshing).toBe(false)
  })

  // The wall clock is not the timers' clock: it moves on by itself (the
  // milliseconds Date.now() rounds away, a clock step), and a status held
  // back for the refresh indicator must not be applied after a newer one.
  it('statuses are applied in the order they came, also when one was held back and the wall clock ran ahead', () => {
    vi.useFakeTimers()
    fakeCore()
    const store = useClusterStore()
    void store.refresh()
    vi.advanceTimersByTime(200)
    store.handleClusterStatus(status([peer('b', true, { display_name: 'node-b' })]))
    vi.setSystemTime(Date.now() + MIN_DISPLAY_MS)
    store.handleClusterStatus(status([peer('b', true, { display_name: 'renamed-b' })]))
    vi.advanceTimersByTime(MIN_DISPLAY_MS)
    expect(store.peers.map((p) => p.display_name)).toEqual(['renamed-b'])
    // Every sample of those held back is kept.
    store.handleClusterStatus(status([], 't1'))
    expect(store.metricsHistory.self.map((s) => s.at)).toEqual(['t0', 't1'])
  })

  it('a status held back when the connection is reset is dropped with it', () => {
    vi.useFakeTimers()
    fakeCore()
    const store = useClusterStore()
    void store.refresh()
    store.handleClusterStatus(status([peer('a')]))
    store.reset()
    vi.advanceTimersByTime(MIN_DISPLAY_MS)
    expect(store.cluster).toBeNull()
  })

  it('a status without peers keeps the earlier peers offline but still online for isNodeOnline, until peers come again', () => {
    fakeCore()
    const store = useClusterStore()
    store.handleClusterStatus(status([peer('a'), peer('b'), peer('c')]))
    store.handleClusterStatus(status([]))
    expect(store.peers.map((p) => [p.id, p.connected])).toEqual([['a', false], ['b', false], ['c', false]])
    expect(['a', 'b', 'c'].map((id) => store.isNodeOnline(id))).toEqual([true, true, true])
    store.handleClusterStatus(status([peer('a', false)]))
    expect(store.isNodeOnline('a')).toBe(false)
    expect(store.isNodeOnline('self')).toBe(true)
  })

  it('keeps one sample per distinct time and at most 360 per node', () => {
    fakeCore()
    const store = useClusterStore()
    store.handleClusterStatus(status([], 'same'))
    store.handleClusterStatus(status([], 'same'))
    expect(store.metricsHistory.self).toHaveLength(1)
    for (let i = 0; i < 360; i++) store.handleClusterStatus(status([], `t${i}`))
    expect(store.metricsHistory.self).toHaveLength(360)
    expect(store.metricsHistory.self[0].at).toBe('t0')
    expect(store.metricsHistory.self[359].at).toBe('t359')
  })

  it('a configuration whose token differs from the active profile saves the profile with the cluster token, an equal one saves nothing', async () => {
    const core = fakeCore()
    const conn = useConnectionStore()
    conn.profiles = [{ name: 'p', addresses: ['h:1'], nodes: [], token: 'old', use_tls: false, is_default: true } as any]
    conn.activateProfile('p')
    const store = useClusterStore()
    store.handleClusterConfig({ node_id: 'self', cluster_token: 'old' })
    await flush()
    expect(core.named('save_profile')).toHaveLength(0)
    store.handleClusterConfig({ node_id: 'self', cluster_token: 'ct' })
    await flush()
    expect(core.named('save_profile')).toHaveLength(1)
    expect(JSON.stringify(core.named('save_profile')[0].args)).toContain('"ct"')
  })
})

describe('cluster store: the connection it came over', () => {
  it.each([
    ['a dropped connection', (conn: ReturnType<typeof useConnectionStore>) => conn.handleDisconnected('gone', 'network')],
    ['a connection the user ended', (conn: ReturnType<typeof useConnectionStore>) => conn.handleDisconnected('bye', 'user')],
    ['a disconnect', (conn: ReturnType<typeof useConnectionStore>) => void conn.disconnect()],
  ])('%s clears the status and the configuration', (_, end) => {
    fakeCore()
    const conn = useConnectionStore()
    const store = useClusterStore()
    store.handleClusterStatus(status([peer('a')]))
    store.handleClusterConfig({ node_id: 'self' })
    end(conn)
    expect(store.cluster).toBeNull()
    expect(store.clusterConfig).toBeNull()
  })
})

describe('cluster store: project sets', () => {
  it('visible projects are null until a node is known; projects on offline peers follow the status', () => {
    vi.useFakeTimers()
    fakeCore()
    const store = useClusterStore()
    const projects = useProjectsStore()
    projects.onProjectList({ projects: [
      { id: 'p-self', name: 'a', working_dir: '/a', node_id: 'self' },
      { id: 'p-up', name: 'b', working_dir: '/b', node_id: 'up' },
      { id: 'p-down', name: 'c', working_dir: '/c', node_id: 'down' },
      { id: 'p-gone', name: 'd', working_dir: '/d', node_id: 'gone' },
      { id: 'p-any', name: 'e', working_dir: '/e', node_id: null },
    ] as any })
    expect(store.visibleProjectIdsWhenKnown).toBeNull()
    expect([...store.projectsOnOfflineNodes]).toEqual([])
    store.handleClusterStatus(status([peer('up'), peer('down', false)]))
    vi.advanceTimersByTime(MIN_DISPLAY_MS)
    expect([...store.visibleProjectIdsWhenKnown!].sort()).toEqual(['p-any', 'p-down', 'p-self', 'p-up'])
    expect([...store.projectsOnOfflineNodes]).toEqual(['p-down'])
    store.reset()
    expect(store.visibleProjectIdsWhenKnown).toBeNull()
    expect([...store.projectsOnOfflineNodes]).toEqual([])
  })
})

describe('cluster store: actions', () => {
  it('a negative acknowledgement of trigger_sync shows its label and the message, and refreshes the status', async () => {
    const core = fakeCore()
    const store = useClusterStore()
    await store.triggerSync()
    expect(store.actionPending).toBe('trigger_sync')
    store.handleClusterActionAck({ action: 'trigger_sync', ok: false, message: 'no leader' })
    await new Promise((r) => setTimeout(r, MIN_DISPLAY_MS + 20))
    expect(store.actionPending).toBeNull()
    expect(shown).toContainEqual({ kind: 'error', text: 'Trigger sync failed: no leader' })
    expect(core.named('cluster_status')).toHaveLength(1)
  })

  it('a failed send clears the pending key and shows the prefix with the error text', async () => {
    fakeCore({ rename_node: () => { throw new Error('not connected to daemon') } })
    const store = useClusterStore()
    await store.renameNode('n1', 'x')
    expect(store.actionPending).toBeNull()
    expect(shown).toContainEqual({ kind: 'error', text: 'Rename node failed: Not connected to daemon' })
  })

  it.each([
    ['the connected node', 'self', 1],
    ['a peer', 'other', 0],
  ])('a restart acknowledgement after restarting %s marks a pending restart %i times', async (_what, target, times) => {
    vi.useFakeTimers()
    fakeCore()
    const conn = useConnectionStore()
    conn.connectedAddress = '127.0.0.1:9178'
    const spy = vi.spyOn(conn, 'setPendingRestart')
    const store = useClusterStore()
    store.handleClusterStatus(status([peer('other')]))
    vi.advanceTimersByTime(MIN_DISPLAY_MS)
    await store.restartNode(target)
    store.handleClusterActionAck({ action: 'restart_node_daemon', ok: true, message: 'restarting' })
    vi.advanceTimersByTime(MIN_DISPLAY_MS)
    expect(spy).toHaveBeenCalledTimes(times)
  })

  it('a positive adoption with "Restart" in it marks a restart, asks for the configuration and watches until one more peer is connected', async () => {
    vi.useFakeTimers()
    const core = fakeCore()
    const conn = useConnectionStore()
    conn.connectedAddress = '127.0.0.1:9178'
    const spy = vi.spyOn(conn, 'setPendingRestart')
    const store = useClusterStore()
    store.handleClusterStatus(status([peer('a')]))
    vi.advanceTimersByTime(MIN_DISPLAY_MS)
    await store.adoptNode({ remoteIp: '10.0.0.2', remotePort: 9178, remoteToken: 't', remoteDisplayName: null, ourClusterToken: null, ourPeers: [], ourAdvertiseAddress: null, peerPort: null })
    store.handleClusterActionAck({ action: 'adopt_node', ok: true, message: 'Adopted; Restarting both' })
    vi.advanceTimersByTime(MIN_DISPLAY_MS)
    expect(store.adoptResult).toEqual({ ok: true, message: 'Adopted; Restarting both' })
    expect(spy).toHaveBeenCalledOnce()
    expect(core.named('get_cluster_config')).toHaveLength(1)
    const asked = () => core.named('cluster_status').length
    const before = asked()
    await vi.advanceTimersByTimeAsync(3_000)
    expect(asked()).toBe(before + 1)
    store.handleClusterStatus(status([peer('a'), peer('b')]))
    await vi.advanceTimersByTimeAsync(MIN_DISPLAY_MS + 3_000)
    const after = asked()
    await vi.advanceTimersByTimeAsync(9_000)
    expect(asked()).toBe(after)
  })

  it('a failed adoption command lands in the result and never throws', async () => {
    fakeCore({ adopt_node: () => { throw new Error('timed out detecting local addresses') } })
    const store = useClusterStore()
    await store.adoptNode({ remoteIp: 'h', remotePort: 1, remoteToken: 't', remoteDisplayName: null, ourClusterToken: null, ourPeers: [], ourAdvertiseAddress: null, peerPort: null })
    expect(store.adoptResult).toEqual({ ok: false, message: 'Timed out detecting local addresses' })
    expect(store.actionPending).toBeNull()
  })

  it('updateClusterConfig with only the secret sends null for every other field, and fails to its caller', async () => {
    const core = fakeCore()
    const store = useClusterStore()
    await store.updateClusterConfig({ userSecret: 's' })
    expect(core.named('update_cluster_config')[0].args).toEqual({ peers: null, advertiseAddresses: null, userSecret: 's', defaultPtyShell: null, defaultSessionUser: null, tunnelEnabled: null })
    fakeCore({ update_cluster_config: () => { throw new Error('no') } })
    await expect(store.updateClusterConfig({})).rejects.toThrow('no')
    expect(shown).toContainEqual({ kind: 'error', text: 'Update cluster config failed: no' })
  })

  it('a failing scan says so and leaves the list empty', async () => {
    fakeCore({ scan_for_daemons: () => { throw new Error('boom') } })
    const store = useClusterStore()
    await store.discoverNodes()
    expect(shown).toContainEqual({ kind: 'error', text: 'Discovery failed: boom' })
    expect(store.discoveredNodes).toEqual([])
    expect(store.discovering).toBe(false)
  })
})

describe('cluster view logic', () => {
  it('orders cards by name, else id, with the connected node among them', () => {
    const c = { node_id: 'm-self', display_name: 'gamma', peers: [peer('beta'), { id: '0f12aa', connected: true }, { ...peer('x'), display_name: 'Alpha' }] }
    expect(sortedNodes(c as any).map((n) => n.name ?? n.id)).toEqual(['0f12aa', 'Alpha', 'beta', 'gamma'])
  })

  it.each([
    [20, 'yellow', '20s ago'],
    [75, 'red', '1m ago'],
    [5, 'green', '5s ago'],
    [7300, 'red', '2h ago'],
  ])('a heartbeat %i s old shows a %s dot and "%s"', (age, dot, text) => {
    const now = Date.parse('2026-01-01T00:10:00Z')
    expect(liveness(new Date(now - age * 1000).toISOString(), true, now)).toEqual({ dot, text })
  })

  it.each([
    [{ address: 'tunnel:abc', connected: true, tunnel_endpoint_id: 'ep', addresses: ['10.0.0.5:9178', '100.101.1.2:9178'] }, ['Vesk Tunnel*', '10.0.0.5', '100.101.1.2']],
    [{ address: '192.168.1.4:9178', connected: true, addresses: ['192.168.1.4:9178', '192.168.1.9:9178'] }, ['192.168.1.4:9178*']],
    [{ address: '10.0.0.7:9200', connected: false, addresses: ['box.lan:9178', '127.0.0.1:9178'] }, ['10.0.0.7:9200', 'box.lan', '127.0.0.1']],
    // IPv6 addresses whole, bracketed where a port follows.
    [{ address: '[fd00::2]:9178', connected: true, addresses: ['[fd00::2]:9178', '[fd00::3]:9178'] }, ['[fd00::2]:9178*']],
    [{ address: 'fd00::2', connected: true, addresses: ['fd00::2'] }, ['fd00::2*']],
    [{ address: '10.0.0.7:9200', connected: false, addresses: ['[fd00::2]:9178', '[::1]:9178', '[fd7a:115c:a1e0::5]:9178'] }, ['10.0.0.7:9200', 'fd00::2', '::1', 'fd7a:115c:a1e0::5']],
  ])('address badges of %j', (node, want) => {
    expect(addressBadges(node).map((b) => badgeText(b) + (b.best ? '*' : ''))).toEqual(want)
  })

  it('the node versions are the connected daemon\'s, else the status\'s, then the peers\', blanks skipped', () => {
    const c = { node_id: 's', version: 'v1.0.0', peers: [{ id: 'a', version: 'v1.2.0' }, { id: 'b', version: '' }, { id: 'c' }] } as any
    expect(clusterVersions(c, '1.1.0')).toEqual(['1.1.0', '1.2.0'])
    expect(clusterVersions(c, null)).toEqual(['1.0.0', '1.2.0'])
  })

  it.each([
    [['1.14.2', '1.13.9'], 'info', 'semi-stable manifest v1.14.2 - 1 node can be updated'],
    [['1.13.0', '1.13.9'], 'info', 'semi-stable manifest v1.14.2 - 2 nodes can be updated'],
    [['1.14.2', '1.15.0'], 'warning', 'semi-stable manifest is v1.14.2 (unknown date) - older than every node. Switch channel in Settings > Updates or publish a newer build.'],
    [['1.14.2'], 'success', 'All nodes up to date - semi-stable manifest v1.14.2'],
  ])('a manifest 1.14.2 against nodes %j gives the %s toast', (versions, kind, text) => {
    expect(updateCheckOutcome('semi-stable', { version: '1.14.2', build_date: null }, versions)).toEqual({ kind, text })
  })

  it('the warning names the build date as a local date, or its raw text when it does not parse', () => {
    const at = '2026-03-04T10:00:00Z'
    expect(updateCheckOutcome('unstable', { version: '1.0.0', build_date: at }, ['2.0.0']).text).toContain(`(${new Date(at).toLocaleDateString()})`)
    expect(updateCheckOutcome('unstable', { version: '1.0.0', build_date: 'soon' }, ['2.0.0']).text).toContain('(soon)')
  })

  it('compares versions by their first three numbers', () => {
    expect(compareVersions('1.14.2', '1.13.9')).toBeGreaterThan(0)
    expect(compareVersions('v1.14.2', '1.14.2')).toBe(0)
    expect(compareVersions('1.14', '1.14.0')).toBe(0)
    expect(compareVersions('1.x.3', '1.0.4')).toBeLessThan(0)
  })

  it('formats byte amounts, rates and the sparkline path', () => {
    expect([0, 512, 1536, 150 * 1024 * 1024, 2 ** 50].map(bytesText)).toEqual(['0', '512 B', '1.5 KiB', '150 MiB', '1024 TiB'])
    expect(rateText(0)).toBe('0 B/s')
    expect(rateText(2048)).toBe('2.0 KiB/s')
    expect(sparkPath([0, 50, 100], 100)).toBe('M0.0,18.0 L36.0,9.0 L72.0,0.0')
    expect(sparkPath([5], 100)).toBe('')
  })

  it('metric tiles: CPU from the last three samples, no swap, pressure only when reported', () => {
    const h = [sample('1', { cpu_pct: 90 }), sample('2', { cpu_pct: 10 }), sample('3', { cpu_pct: 20 }), sample('4', { cpu_pct: 30 })]
    const tiles = metricTiles({ current: h[3], avg_cpu_pct: 12.4 }, h)
    expect(tiles.map((t) => [t.label, t.value])).toEqual([['CPU', '20%'], ['Mem', '50%'], ['Swap', 'none'], ['Net', '0 B/s ↓'], ['Disk', '25%']])
    const withLoad = metricTiles({ current: sample('5', { load_one: 1.25, logical_cpu_count: 8, io_pressure_pct: 7 }) }, [])
    expect(withLoad[1]).toMatchObject({ label: 'Pressure', value: '7%', detail: 'load 1.3 / 8' })
  })

  it('drops scanned nodes of this cluster by host or name, and prefills the adopt form', () => {
    const found = [
      { address: '10.0.0.2:9178', reachable: true, is_vesk_daemon: true, source: 'lan' },
      { address: '10.0.0.3:9178', reachable: true, is_vesk_daemon: true, display_name: 'me', source: 'lan' },
      { address: '10.0.0.9:9300', reachable: true, is_vesk_daemon: true, display_name: 'new', source: 'subnet' },
    ]
    const c = { node_id: 's', display_name: 'me', peers: [{ id: 'p', connected: true, address: '10.0.0.2:9178' }] }
    const left = adoptionCandidates(found, c as any, ['10.0.0.4:9179'])
    expect(left.map((n) => n.address)).toEqual(['10.0.0.9:9300'])
    expect(prefillFrom(left[0])).toEqual({ ip: '10.0.0.9', port: 9300, name: 'new' })
  })

  it.each([
    ['192.168.1.10', '192.168.1.10:9200', '192.168.1.10:9200'],
    ['192.168.1.10', 'tunnel:abcdef', '192.168.1.10:9178'],
    ['  ', '192.168.1.10:9200', null],
  ])('advertising %j while connected to %s sends %j', (host, connected, want) => {
    expect(advertiseAddress(host, connected)).toBe(want)
  })

  it('the join peers are the connected host at the peer port, then the configured peers without repeats', () => {
    expect(joinRemotePeers('10.0.0.1:9178', 9179, ['10.0.0.1:9179', '10.0.0.2:9179'])).toEqual(['10.0.0.1:9179', '10.0.0.2:9179'])
    expect(joinRemotePeers(null, 9179, ['x'])).toEqual([])
  })
})

describe('cluster preferences', () => {
  it('applying a record replaces the prefixed keys, keeps unprefixed ones, skips nulls and writes numbers as text', () => {
    localStorage.setItem('vesk-a', 'old')
    localStorage.setItem('vesk-c', 'gone')
    localStorage.setItem('vesk-keep', 'mine')
    localStorage.setItem('new-session-shell', 'bash')
    localStorage.setItem('vesk.device', 'here')
    applyLocalPreferences({ 'vesk-a': 'new', 'vesk-b': 7, 'vesk-keep': null })
    expect(collectLocalPreferences()).toEqual({ 'vesk-a': 'new', 'vesk-b': '7', 'vesk-keep': 'mine' })
    expect(localStorage.getItem('new-session-shell')).toBe('bash')
    expect(localStorage.getItem('vesk.device')).toBe('here')
  })

  it('the remembered UI font is this device\'s own: never collected, neither replaced nor removed by a record', () => {
    localStorage.setItem(UI_FONT_KEY, 'Roboto')
    localStorage.setItem('vesk-theme', 'dark')
    expect(collectLocalPreferences()).toEqual({ 'vesk-theme': 'dark' })
    for (const values of [{ 'vesk-theme': 'light' }, { 'vesk-theme': 'light', [UI_FONT_KEY]: 'system-ui' }]) {
      applyLocalPreferences(values)
      expect(localStorage.getItem(UI_FONT_KEY)).toBe('Roboto')
      expect(localStorage.getItem('vesk-theme')).toBe('light')
    }
  })

  it('a push sends the prefixed keys with time 0; a pull of a stored record applies it and reloads; an unsaved cluster is an error', async () => {
    const reload = vi.spyOn(pageReload, 'run').mockImplementation(() => {})
    let stored: any = { values: {}, updated_at: 0 }
    const core = fakeCore({
      save_cluster_preferences: (a) => void (stored = { ...a.preferences, updated_at: 42 }),
      request_cluster_preferences: () => void setTimeout(() => core.emit('vesk:cluster-preferences', { preferences: stored }), 5),
    })
    const prefs = useClusterPreferences()
    await prefs.pullFromCluster()
    expect(prefs.lastError.value).toBe('cluster has no preferences saved yet')
    localStorage.setItem('vesk-theme', 'dark')
    localStorage.setItem(UI_FONT_KEY, 'Roboto')
    await prefs.pushToCluster()
    expect(core.named('save_cluster_preferences')[0].args).toEqual({ preferences: { values: { 'vesk-theme': 'dark' }, updated_at: 0 } })
    localStorage.setItem('vesk-theme', 'light')
    await prefs.pullFromCluster()
    expect(prefs.lastError.value).toBeNull()
    expect(localStorage.getItem('vesk-theme')).toBe('dark')
    expect(reload).toHaveBeenCalledOnce()
    expect(prefs.lastSyncedAt.value).toBe(42)
  })
})

describe('cluster dialogs', () => {
  it.each([
    ['AdoptNodeDialog', 30_000, () => (useClusterStore().adoptResult = { ok: true, message: 'adopted' })],
    ['JoinLocalDialog', 15_000, async () => {
      useClusterStore().handleClusterConfig({ cluster_token: 'tok', peers: [] } as never)
      await vi.advanceTimersByTimeAsync(0)
      const ip = document.querySelector<HTMLInputElement>('input')!
      ip.value = '10.0.0.2'
      ip.dispatchEvent(new Event('input'))
      await vi.advanceTimersByTimeAsync(0)
      ;[...document.querySelectorAll('button')].find((b) => b.textContent?.includes('Join Cluster'))!.click()
    }],
  ])('%s: the close after a success does not close the dialog opened again', async (name, closeAfterMs, succeed) => {
    fakeCore({ get_local_addresses: () => [] })
    document.body.innerHTML = ''
    const { mount } = await import('@vue/test-utils')
    const Dialog = (await import(`./components/${name}.vue`)).default
    const w = mount(Dialog, { props: { open: false, 'onUpdate:open': (v: boolean) => w.setProps({ open: v }) }, attachTo: document.body })
    await w.setProps({ open: true })
    await flush()
    vi.useFakeTimers()
    await succeed()
    await vi.advanceTimersByTimeAsync(0)
    await w.setProps({ open: false })
    await w.setProps({ open: true })
    await vi.advanceTimersByTimeAsync(closeAfterMs)
    expect(w.props()).toMatchObject({ open: true })
    w.unmount()
  })
})

describe('node configuration dialog', () => {
  // The cluster view mounts the dialog already open: its opening step must
  // still load the node, else Save sends empty values over its defaults.
  it('mounted open loads the peer; Save keeps its shell and sends no rename for the same name', async () => {
    const core = fakeCore()
    document.body.innerHTML = ''
    useClusterStore().handleClusterStatus(status([peer('p1', true, { display_name: 'box', default_pty_shell: '/opt/bin/myshell --login', default_session_user: 'ann' })]))
    await new Promise((r) => setTimeout(r, MIN_DISPLAY_MS + 20))
    const { mount } = await import('@vue/test-utils')
    const Dialog = (await import('./components/NodeConfigDialog.vue')).default
    const w = mount(Dialog, { props: { open: true, mode: 'remote', nodeId: 'p1', displayName: 'box' }, attachTo: document.body })
    await flush()
    ;[...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Save')!.click()
    await flush()
    expect(core.named('rename_node')).toHaveLength(0)
    expect(core.named('update_node_defaults')[0].args).toMatchObject({ nodeId: 'p1', defaultPtyShell: '/opt/bin/myshell --login', defaultSessionUser: 'ann' })
    w.unmount()
  })
})
