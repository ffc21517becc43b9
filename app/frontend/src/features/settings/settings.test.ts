import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import {
  RateMeter,
  SETTINGS_KEY,
  compareArtifactVersions,
  compareDaemonVersions,
  compareManifestVersions,
  daemonSupportsRemoteUpdate,
  downloadStats,
  downloadingText,
  isLoopbackAddress,
  loadRemoteUpdateSettings,
  resolveManifestUrl,
} from './updateLogic'
import { useUpdateStore, CHECK_WAIT_MS } from './updateStore'
import { useRemoteUpdateStore } from './remoteUpdateStore'
import { DAEMON_LOG_WAIT_MS, NO_DAEMON_ANSWER, useLogsStore } from './logsStore'

describe('version comparisons', () => {
  it.each([
    [compareArtifactVersions, '1.14.2', '1.14', 1],
    [compareArtifactVersions, '1.14.2', '1.14.2.0', 0],
    [compareManifestVersions, '1.14', '1.14.0', 0],
    [compareManifestVersions, '1.15.0-beta', '1.14.9', 1],
    [compareManifestVersions, 'v1.12.0-rc1', '1.11.4', 1],
    [compareDaemonVersions, 'v1.12.0-beta', '1.12.0', 0],
    [compareDaemonVersions, '1.x', '1.2', 1],
  ])('%o(%s, %s) = %i', (fn, a, b, want) => expect(fn(a, b)).toBe(want))

  it('knows which daemons check the manifest themselves', () => {
    expect([null, '1.11.3', '1.11.4', 'v1.12.0-rc1'].map(daemonSupportsRemoteUpdate)).toEqual([false, false, true, true])
  })
})

describe('update source', () => {
  it.each([
    ['https://dl.example/vesk/', 'semi-stable', 'https://dl.example/vesk/manifest.json'],
    ['https://dl.example/vesk//', 'unstable', 'https://dl.example/vesk/manifest-unstable.json'],
    ['https://dl.example/vesk/manifest.json', 'unstable', 'https://dl.example/vesk/manifest-unstable.json'],
    ['  ', 'semi-stable', null],
  ] as const)('%s on %s resolves to %s', (url, channel, want) => expect(resolveManifestUrl(url, channel)).toBe(want))

  it('loads a short interval as the default and the channel from its own key', () => {
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ manifest_url: 'https://x/', interval_secs: 30 }))
    localStorage.setItem('vesk-update-channel', 'unstable')
    expect(loadRemoteUpdateSettings(localStorage)).toEqual({
      manifest_url: 'https://x/', channel: 'unstable', token: null, auto_check: true, interval_secs: 21600,
    })
    localStorage.setItem(SETTINGS_KEY, '{not json')
    expect(loadRemoteUpdateSettings(localStorage).interval_secs).toBe(21600)
  })

  it('counts bracketed IPv6 and localhost as loopback', () => {
    expect(['[::1]:9178', 'localhost:1', '10.0.0.1:9178', null].map(isLoopbackAddress)).toEqual([true, true, false, false])
  })
})

describe('download progress', () => {
  it('measures the rate from the samples of the last 5 s, keeping two at least', () => {
    const m = new RateMeter()
    m.add(0, 0)
    m.add(4000, 4000)
    m.add(10_000, 10_000)
    expect(m.samples.map((s) => s.t)).toEqual([4000, 10_000])
    expect(m.bps).toBe(1000)
    const two = new RateMeter()
    two.add(0, 0)
    two.add(60_000, 6000)
    expect(two.samples.length).toBe(2)
  })

  it('gives no percentage or estimate without a total', () => {
    expect(downloadStats({ offset: 10, total: 0 }, 5)).toEqual({ offset: 10, total: 0, percent: null, bps: 5, etaSecs: null })
    expect(downloadingText(null)).toBe('Downloading…')
    expect(downloadingText(downloadStats({ offset: 1536, total: 3 * 1024 * 1024 }, 1024))).toBe(
      'Downloading… 0% · 1.5 KB / 3.0 MB · 1.0 KB/s · ~51m 11s left',
    )
  })
})

describe('update store', () => {
  beforeEach(freshPinia)
  afterEach(() => vi.useRealTimers())

  const entry = (version: string) => ({
    kind: 'app_installer', platform: 'linux-x64', version, sha256: 'ab', size: 3, build_date: '', filename: 'vesk-app',
  })
  async function ready(handlers = {}) {
    const core = fakeCore({
      get_app_version: () => '1.0.0', get_app_platform: () => 'linux-x64', get_app_artifact_kind: () => 'app_installer',
      ...handlers,
    })
    const store = useUpdateStore()
    await store.init()
    return { core, store }
  }

  it('offers a newer artifact, and a list without one clears the offer', async () => {
    const { store } = await ready()
    store.onArtifactList({ entries: [entry('1.1')] })
    expect(store.state).toBe('ready')
    expect(store.availableUpdate?.version).toBe('1.1')
    store.onArtifactList({ entries: [{ ...entry('9.0'), platform: 'windows-x64' }] })
    expect(store.availableUpdate).toBeNull()
    expect(store.state).toBe('idle')
  })

  it('records a list that comes after the check gave up', async () => {
    vi.useFakeTimers()
    const { store } = await ready()
    const check = store.checkNow()
    await vi.advanceTimersByTimeAsync(CHECK_WAIT_MS)
    await check
    expect(store.state).toBe('idle')
    store.onArtifactList({ entries: [entry('2.0')] })
    expect(store.lastCheckedAt).not.toBeNull()
    expect(store.availableUpdate?.version).toBe('2.0')
  })

  it('downloads over the daemon HTTP base and installs a staged file at once', async () => {
    const { core, store } = await ready({
      get_active_connection_info: () => ({ address: 'a:1', token: 't', use_tls: false, http_base: 'http://a:1' }),
      download_client_artifact_http: () => '/dl/vesk-app',
    })
    store.onArtifactList({ entries: [entry('1.1')] })
    await flush()
    await store.installNow()
    expect(core.named('download_client_artifact_http')[0].args).toMatchObject({ baseUrl: 'http://a:1', token: 't', filename: 'vesk-app' })
    expect(core.named('apply_client_update')[0].args).toEqual({ path: '/dl/vesk-app' })
    await store.installNow()
    expect(core.named('download_client_artifact_http').length).toBe(1)
  })

  it('over a tunnel waits for the pushed artifact and stores it', async () => {
    const { core, store } = await ready({
      get_active_connection_info: () => ({ address: 'tunnel:x', token: 't', use_tls: false, http_base: null }),
      save_client_artifact: () => '/dl/vesk-app',
    })
    store.onArtifactList({ entries: [entry('1.1')] })
    await flush()
    const staged = store.downloadAndStage()
    await flush()
    expect(core.named('download_client_artifact_ws')[0].args).toEqual({ kind: 'app_installer', platform: 'linux-x64' })
    await store.onArtifact({ data_b64: 'YWJj', sha256: 'ab', filename: 'vesk-app' })
    await staged
    expect(store.stagedPath).toBe('/dl/vesk-app')
    expect(store.state).toBe('ready')
  })

  it('ends in "Disconnected during download" when the user disconnects', async () => {
    const { store } = await ready({
      get_active_connection_info: () => ({ address: 'tunnel:x', token: 't', use_tls: false, http_base: null }),
    })
    store.onArtifactList({ entries: [entry('1.1')] })
    await flush()
    const staged = store.downloadAndStage().catch((e) => e.message)
    await flush()
    store.stopAutoCheck()
    expect(await staged).toBe('disconnected during download')
    expect(store.state).toBe('error')
    expect(store.error).toBe('Disconnected during download')
  })
})

describe('remote update store', () => {
  beforeEach(freshPinia)

  it('a newer manifest becomes the offer; changing the channel forgets it', async () => {
    const core = fakeCore({ check_remote_manifest: () => ({ version: '2.0.0', build_date: 'b' }) })
    const store = useRemoteUpdateStore()
    await store.save({ manifest_url: 'https://dl.example/vesk/', channel: 'semi-stable', token: null, auto_check: true, interval_secs: 3600 }, false)
    expect((await store.checkNow('1.0.0'))?.manifest_version).toBe('2.0.0')
    expect(core.named('check_remote_manifest')[0].args).toEqual({ manifestUrl: 'https://dl.example/vesk/manifest.json', token: null })
    await store.save({ ...store.settings, channel: 'unstable' }, false)
    await flush()
    expect(store.available).toBeNull()
    expect(store.latestManifest).toBeNull()
    expect(localStorage.getItem('vesk-update-channel')).toBe('unstable')
  })
})

describe('logs store', () => {
  beforeEach(freshPinia)
  afterEach(() => vi.useRealTimers())

  it('puts a placeholder after 10 s without an answer; a late answer replaces it', async () => {
    vi.useFakeTimers()
    fakeCore()
    const logs = useLogsStore()
    await logs.fetchDaemonLog(500, 'n1')
    vi.advanceTimersByTime(DAEMON_LOG_WAIT_MS)
    expect(logs.daemonLogLines).toEqual([NO_DAEMON_ANSWER])
    expect(logs.loadingDaemon).toBe(false)
    logs.handleDaemonLog({ lines: ['a', 'b'] })
    expect(logs.daemonLogLines).toEqual(['a', 'b'])
  })

  it('shows a failed app log read as its one line', async () => {
    fakeCore({ read_app_log: () => Promise.reject(new Error('no log')) })
    const logs = useLogsStore()
    await logs.fetchAppLog(100)
    expect(logs.appLogLines).toEqual(['Error loading app log: No log'])
    expect(logs.loadingApp).toBe(false)
  })
})

describe('settings view parts', () => {
  beforeEach(freshPinia)

  it('the page asks for the cluster preferences when it opens connected and whenever the connection comes up', async () => {
    const core = fakeCore()
    const { mount } = await import('@vue/test-utils')
    const { createMemoryHistory, createRouter } = await import('vue-router')
    const { useConnectionStore } = await import('../connection/store')
    const SettingsView = (await import('./SettingsView.vue')).default
    const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div />' } }] })
    await router.push('/settings?tab=cluster')
    const conn = useConnectionStore()
    conn.connected = true
    const w = mount(SettingsView, { global: { plugins: [router] } })
    await flush()
    expect(core.named('request_cluster_preferences')).toHaveLength(1)
    conn.connected = false
    await flush()
    conn.connected = true
    await flush()
    expect(core.named('request_cluster_preferences')).toHaveLength(2)
    w.unmount()
  })

  it('the Logs page asks the new cluster\'s node after a switch, not the one of the cluster before', async () => {
    const core = fakeCore()
    const { mount } = await import('@vue/test-utils')
    const { useClusterStore } = await import('../cluster/store')
    const { useConnectionStore } = await import('../connection/store')
    const LogsView = (await import('./LogsView.vue')).default
    useConnectionStore().connected = true
    const cluster = useClusterStore()
    cluster.handleClusterStatus({ cluster: { node_id: 'node-a', display_name: 'A', peers: [] } as never })
    const w = mount(LogsView)
    await w.get('[data-testid="logs-source-daemon"]').trigger('click')
    await flush()
    expect(core.named('get_daemon_log').at(-1)!.args.nodeId).toBe('node-a')
    cluster.handleClusterStatus({ cluster: { node_id: 'node-b', display_name: 'B', peers: [] } as never })
    await flush()
    expect(core.named('get_daemon_log').at(-1)!.args.nodeId).toBe('node-b')
    await w.get('[data-testid="logs-refresh"]').trigger('click')
    expect(core.named('get_daemon_log').map((c) => c.args.nodeId)).not.toContain(undefined)
    expect(core.named('get_daemon_log').at(-1)!.args.nodeId).toBe('node-b')
    w.unmount()
  })

  it.each([[0, 8], [300, 32], [13.6, 14], [Number.NaN, 13]])('the notes font size typed as %s is stored as %s', async (typed, want) => {
    const { setNotesFontSize, notesFontSize, NOTES_FONT_SIZE_DEFAULT, NOTES_FONT_SIZE_KEY } = await import('../notes/prefs')
    notesFontSize.value = NOTES_FONT_SIZE_DEFAULT
    setNotesFontSize(typed)
    await flush()
    expect(notesFontSize.value).toBe(want)
    expect(localStorage.getItem(NOTES_FONT_SIZE_KEY) ?? String(NOTES_FONT_SIZE_DEFAULT)).toBe(String(want))
  })

  it('the theme CSS editor writes back only when editable, and takes a new value as the whole document', async () => {
    const { mount } = await import('@vue/test-utils')
    const { EditorView } = await import('@codemirror/view')
    const CssThemeEditor = (await import('./CssThemeEditor.vue')).default
    const w = mount(CssThemeEditor, { props: { modelValue: ':root { --a: 1; }', readOnly: true }, attachTo: document.body })
    const view = () => EditorView.findFromDOM(w.get('.cm-editor').element as HTMLElement)!
    expect(view().state.readOnly).toBe(true)
    await w.setProps({ modelValue: ':root { --b: 2; }' })
    expect(view().state.doc.toString()).toBe(':root { --b: 2; }')
    expect(w.emitted('update:modelValue')).toBeUndefined()
    await w.setProps({ readOnly: false })
    expect(view().state.readOnly).toBe(false)
    view().dispatch({ changes: { from: 0, insert: '/* mine */ ' } })
    expect(w.emitted('update:modelValue')).toEqual([['/* mine */ :root { --b: 2; }']])
    w.unmount()
  })

  // The local daemon panel's Configure dialog, opened against a core whose
  // answer to the config read is `config`'s.
  async function openLocalConfig(config: () => unknown, addresses: string[]) {
    const core = fakeCore({
      daemon_status: () => ({ installed: true, running: true, service_installed: false, binary_path: '/x/veskd', version: '1.2.3' }),
      get_local_daemon_config: config,
      get_local_addresses: () => addresses,
    })
    const { mount } = await import('@vue/test-utils')
    const LocalDaemonPanel = (await import('./LocalDaemonPanel.vue')).default
    const w = mount(LocalDaemonPanel, { attachTo: document.body })
    for (let i = 0; i < 5; i++) await flush()
    await w.get('[data-testid="daemon-configure"]').trigger('click')
    for (let i = 0; i < 5; i++) await flush()
    return { core, w, dialog: document.querySelector('[data-testid="node-config-dialog"]')! }
  }

  // A daemon the app is connected to on this machine is shown running even
  // when no install put it in place, with the heading's Install button only;
  // with nothing installed or running here the empty state offers its own too.
  it.each([
    { what: 'nothing installed, not connected here', installed: false, address: null, shows: ['Daemon not installed'], hides: ['Running'], installButtons: 2 },
    { what: 'nothing installed, connected to a daemon on this machine', installed: false, address: '127.0.0.1:9178',
      shows: ['Running', 'v1.14.2', 'Unknown path', 'Update Vesk'], hides: ['Daemon not installed', 'Uninstall', 'Cannot read daemon config'], installButtons: 1 },
    { what: 'nothing installed, connected to another machine', installed: false, address: '10.0.0.5:9178', shows: ['Daemon not installed'], hides: ['Running'], installButtons: 2 },
    { what: 'installed and running', installed: true, address: '127.0.0.1:9178', shows: ['Running', '/x/veskd', 'Uninstall'], hides: ['Daemon not installed'], installButtons: 0 },
  ])('the daemon tab with $what', async ({ installed, address, shows, hides, installButtons }) => {
    fakeCore({
      daemon_status: () => installed
        ? { installed: true, running: true, service_installed: false, binary_path: '/x/veskd', version: '1.14.2' }
        : { installed: false, running: false, service_installed: false, binary_path: null, version: null },
      get_local_daemon_config: () => (installed ? { host: '127.0.0.1', port: 9178, token: 't', bind: '127.0.0.1' } : Promise.reject(new Error('no config'))),
    })
    const { useConnectionStore } = await import('../connection/store')
    const conn = useConnectionStore() as any
    conn.connected = address !== null
    conn.connectedAddress = address
    conn.daemonVersion = address ? '1.14.2' : null
    const { mount } = await import('@vue/test-utils')
    const LocalDaemonPanel = (await import('./LocalDaemonPanel.vue')).default
    const w = mount(LocalDaemonPanel, { attachTo: document.body })
    for (let i = 0; i < 5; i++) await flush()
    const text = w.text()
    for (const t of shows) expect(text).toContain(t)
    for (const t of hides) expect(text).not.toContain(t)
    expect(w.findAll('button').filter((b) => b.text() === 'Install Daemon')).toHaveLength(installButtons)
    w.unmount()
  })

  it('Configure opens the node dialog in local mode; saving writes the config and restarts the daemon', async () => {
    const { core, w, dialog } = await openLocalConfig(
      () => ({ host: '127.0.0.1', port: 9178, token: 'tok', display_name: null, user_secret: null, bind: '127.0.0.1', persistent_sessions: false, default_pty_shell: '/opt/bin/myshell --login' }),
      ['10.0.0.5'],
    )
    expect(dialog.textContent).toContain('Configure Local Node')
    expect(dialog.textContent).toContain('10.0.0.5')
    const port = dialog.querySelector<HTMLInputElement>('[data-testid="node-config-port"]')!
    port.value = '9200'
    port.dispatchEvent(new Event('input'))
    dialog.querySelector<HTMLButtonElement>('[data-testid="node-config-save"]')!.click()
    for (let i = 0; i < 5; i++) await flush()
    expect(core.named('update_local_daemon_config').map((c) => c.args)).toEqual([{
      displayName: null, userSecret: '', port: 9200, bind: '127.0.0.1', defaultPtyShell: '/opt/bin/myshell --login', defaultSessionUser: '', persistentSessions: false,
    }])
    expect(core.named('restart_daemon')).toHaveLength(1)
    w.unmount()
  })

  it('update source settings that come while the form is edited keep what was typed; fields left as they were, and a saved form, follow them', async () => {
    fakeCore()
    const remote = useRemoteUpdateStore()
    const { mount } = await import('@vue/test-utils')
    const UpdatesCard = (await import('./UpdatesCard.vue')).default
    const w = mount(UpdatesCard, { attachTo: document.body })
    const url = w.get<HTMLInputElement>('[data-testid="update-url"]')
    const channel = w.get('[data-testid="update-channel"]')
    const pushed = (manifest_url: string, channel = 'unstable') => remote.onSettings({ settings: { manifest_url, channel } })
    await url.setValue('https://mine.test/vesk/')
    pushed('https://theirs.test/vesk/')
    await flush()
    expect([url.element.value, channel.attributes('data-value')]).toEqual(['https://mine.test/vesk/', 'unstable'])
    await w.get('[data-testid="update-save"]').trigger('click')
    await flush()
    expect(remote.settings).toMatchObject({ manifest_url: 'https://mine.test/vesk/', channel: 'unstable' })
    pushed('https://later.test/vesk/', 'semi-stable')
    await flush()
    expect([url.element.value, channel.attributes('data-value')]).toEqual(['https://later.test/vesk/', 'semi-stable'])
    w.unmount()
  })

  it('while the local config is read, its fields and Save wait: nothing typed is overwritten, no default is saved over it', async () => {
    let answer!: (c: unknown) => void
    const { core, w, dialog } = await openLocalConfig(() => new Promise((r) => (answer = r)), [])
    const name = dialog.querySelector<HTMLInputElement>('[data-testid="node-config-name"]')!
    const save = dialog.querySelector<HTMLButtonElement>('[data-testid="node-config-save"]')!
    const secret = dialog.querySelector<HTMLInputElement>('input[type="password"]')!
    expect([name.disabled, secret.disabled, save.disabled]).toEqual([true, true, true])
    answer({ host: '127.0.0.1', port: 9300, token: 'tok', display_name: 'Desk', user_secret: 'kept', bind: '0.0.0.0', persistent_sessions: true, default_pty_shell: null })
    for (let i = 0; i < 5; i++) await flush()
    expect([name.disabled, secret.disabled, save.disabled]).toEqual([false, false, false])
    expect([name.value, secret.value]).toEqual(['Desk', 'kept'])
    expect(core.named('update_local_daemon_config')).toHaveLength(0)
    w.unmount()
  })
})
