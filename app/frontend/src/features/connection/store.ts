// The page's view of the app core's one daemon connection: saved profiles,
// connect and reconnect with back-off, restarts, node switches, stale state.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { invoke } from '../../bridge'
import { errorText, wait } from '../../lib/text'
import { log } from '../../lib/diagnostics'
import type { ClusterInfo, ConnectionProfile, NodeEntry } from '../../stores/types'
import { pageBus } from '../../lib/bus'
import { clearTombstone, markDeleted } from '../sync/tombstones'
import { requestSyncPush } from '../sync/request'
import { useClusterStore } from '../cluster/store'

export const PINNED_NODES_KEY = 'vesk.pinnedNodes'
export const PRIOR_IDS_KEY = 'vesk.priorConnectionIds'
export const CONNECT_TIMEOUT_MS = 60_000
export const MIN_FRESH_CONNECT_MS = 750
export const RESTART_RECONNECT_DELAY_MS = 3_000
// How long a connection taken from the core waits for its cluster's status.
export const CORE_CLUSTER_WAIT_MS = 5_000
export const RECONNECT_DELAYS_MS = [500, 1_000, 2_000, 4_000, 8_000, 15_000, 30_000, 60_000]
const PRIOR_ID_MAX_AGE_MS = 10 * 60_000
const PRIOR_ID_MAX = 64

// What other stores do when a connection comes and goes (the update checks).
// Each store puts its own function in here when it starts; until then nothing happens.
export const connectionHooks = {
  connected: (_daemonVersion: string | null) => {},
  disconnected: () => {},
  // A fresh attempt has begun the wait it lasts at least: the page is idle
  // for most of it, and may prepare what it shows once connected.
  freshAttempt: () => {},
}

export function reconnectDelay(attempt: number): number {
  return RECONNECT_DELAYS_MS[Math.min(attempt, RECONNECT_DELAYS_MS.length) - 1]
}

export interface ConnectResult {
  address: string
  daemon_version: string | null
  platform: string | null
  cluster_token: string | null
  effective_token: string | null
  connection_id: string | null
}

interface IrohNode {
  id: string
  relay_url: string | null
}

interface Remembered {
  addresses: string[]
  token: string
  profileName: string | null
  useTls: boolean
}

interface PriorEntry {
  id: string
  profile: string | null
  savedAt: number
}

const isLoopback = (a: string) => a.startsWith('127.') || a.startsWith('[::1]')

function readJson(key: string): unknown {
  try {
    return JSON.parse(localStorage.getItem(key) ?? 'null')
  } catch {
    return null
  }
}

function writeJson(key: string, value: unknown) {
  try {
    localStorage.setItem(key, JSON.stringify(value))
  } catch {
    /* ignored */
  }
}

function readPinned(): Record<string, string> {
  const raw = readJson(PINNED_NODES_KEY)
  const out: Record<string, string> = {}
  if (raw && typeof raw === 'object' && !Array.isArray(raw))
    for (const [k, v] of Object.entries(raw)) if (typeof v === 'string') out[k] = v
  return out
}

function readPriorEntries(): PriorEntry[] {
  const raw = readJson(PRIOR_IDS_KEY)
  if (!Array.isArray(raw)) return []
  const now = Date.now()
  return raw.filter(
    (e): e is PriorEntry =>
      e && typeof e.id === 'string' && (e.profile === null || typeof e.profile === 'string') &&
      typeof e.savedAt === 'number' && now - e.savedAt <= PRIOR_ID_MAX_AGE_MS,
  )
}

function recordPriorId(id: string, profile: string | null) {
  const list = readPriorEntries().filter((e) => e.id !== id)
  list.unshift({ id, profile, savedAt: Date.now() })
  writeJson(PRIOR_IDS_KEY, list.slice(0, PRIOR_ID_MAX))
}

/** The addresses of one node, without tunnel ones; loopback only when nothing else. */
export function nodeAddresses(node: NodeEntry): string[] {
  const all: string[] = []
  for (const a of [node.address, ...(node.addresses ?? [])])
    if (a && !a.startsWith('iroh:') && !all.includes(a)) all.push(a)
  const remote = all.filter((a) => !isLoopback(a))
  return remote.length ? remote : all
}

export function candidateAddresses(profile: ConnectionProfile, preferred?: string | null): string[] {
  if (!profile.nodes?.length) return [...profile.addresses]
  const nodes = orderNodes(profile.nodes, preferred)
  const out: string[] = []
  for (const n of nodes)
    for (const a of [n.address, ...(n.addresses ?? [])]) if (a && !out.includes(a)) out.push(a)
  return out
}

function orderNodes(nodes: NodeEntry[], preferred?: string | null): NodeEntry[] {
  const first = preferred ? nodes.filter((n) => n.node_id === preferred) : []
  return [...first, ...nodes.filter((n) => !first.includes(n))]
}

export function candidateIroh(profile: ConnectionProfile, preferred?: string | null): IrohNode[] {
  const out: IrohNode[] = []
  for (const n of orderNodes(profile.nodes ?? [], preferred))
    if (n.iroh_endpoint_id && !out.some((o) => o.id === n.iroh_endpoint_id))
      out.push({ id: n.iroh_endpoint_id, relay_url: n.iroh_relay_url ?? null })
  return out
}

export const useConnectionStore = defineStore('connection', () => {
  const connected = ref(false)
  const connectedAddress = ref<string | null>(null)
  const daemonVersion = ref<string | null>(null)
  const daemonPlatform = ref<string | null>(null)
  const connectionId = ref<string | null>(null)
  const priorConnectionIds = ref<Set<string>>(new Set())
  const profiles = ref<ConnectionProfile[]>([])
  const connecting = ref(false)
  const error = ref<string | null>(null)
  const activeProfileName = ref<string | null>(null)
  const connectingProfileName = ref<string | null>(null)
  const switchingToNode = ref<string | null>(null)
  const isReconnecting = ref(false)
  const reconnectAttempt = ref(0)
  const sleeping = ref(false)
  const staleSeconds = ref<number | null>(null)
  const scannedNodes = ref<any[]>([])
  const scanning = ref(false)
  const scanDone = ref(false)

  const isConnected = computed(() => connected.value)
  const isStale = computed(() => staleSeconds.value !== null)
  const statusText = computed(() => {
    if (isReconnecting.value) return `Reconnecting (attempt ${reconnectAttempt.value})...`
    if (isStale.value) return `Connection stalled ${staleSeconds.value}s - waiting...`
    return null
  })

  let remembered: Remembered | null = null
  let manual = false
  let reconnectTimer: ReturnType<typeof setTimeout> | null = null
  let attemptSeq = 0
  let pendingRestart: string | null = null
  const connectionProfiles = new Map<string, string | null>()
  const lastWrittenNodes = new Map<string, string>()

  function findProfile(name: string | null | undefined) {
    return name ? profiles.value.find((p) => p.name === name) : undefined
  }

  // A disconnect heard while a connect was in flight, for that attempt.
  let lossDuringAttempt: { attempt: number; reason: string; category: string } | null = null

  function clearConnectionFields() {
    connected.value = false
    staleSeconds.value = null
    connectedAddress.value = null
    daemonVersion.value = null
    daemonPlatform.value = null
    if (connectionId.value) {
      priorConnectionIds.value.add(connectionId.value)
      priorConnectionIds.value = new Set(priorConnectionIds.value)
      endPriorId()
    }
    connectionId.value = null
  }

  // A prior id's age counts from when its connection ended: a page open for
  // longer than the age limit still knows its claims after a reload.
  function endPriorId() {
    if (connectionId.value) recordPriorId(connectionId.value, connectionProfiles.get(connectionId.value) ?? null)
  }
  window.addEventListener('pagehide', endPriorId)

  function stopReconnect() {
    if (reconnectTimer) clearTimeout(reconnectTimer)
    reconnectTimer = null
    isReconnecting.value = false
    reconnectAttempt.value = 0
  }

  // `asked`: a get_profiles already sent (the start-up asks early).
  async function loadProfiles(asked?: Promise<ConnectionProfile[] | null>) {
    try {
      profiles.value = (await (asked ?? invoke<ConnectionProfile[]>('get_profiles'))) ?? []
    } catch (e) {
      error.value = errorText(e)
    }
  }

  // The settings sync saves and deletes with `stamp` and `sync` false: its
  // merge keeps the times it has and must not mark or upload again.
  async function saveProfile(profile: ConnectionProfile, opts: { stamp?: boolean; sync?: boolean } = {}) {
    const record = { ...profile }
    if (opts.stamp !== false) record.updated_at = Date.now()
    try {
      await invoke('save_profile', { profile: record })
      await loadProfiles()
      if (opts.sync !== false) {
        clearTombstone(record.name)
        requestSyncPush()
      }
    } catch (e) {
      error.value = errorText(e)
      throw e
    }
  }

  async function deleteProfile(name: string, opts: { sync?: boolean } = {}) {
    try {
      await invoke('delete_profile', { name })
      await loadProfiles()
      if (opts.sync !== false) {
        markDeleted(name)
        requestSyncPush()
      }
    } catch (e) {
      error.value = errorText(e)
      throw e
    }
  }

  async function renameProfile(oldName: string, newName: string, opts: { sync?: boolean } = {}) {
    try {
      await invoke('rename_profile', { oldName, newName })
      if (activeProfileName.value === oldName) activeProfileName.value = newName
      await loadProfiles()
      if (opts.sync !== false) {
        markDeleted(oldName)
        // Stamped anew: an earlier deletion of the new name on another device
        // must not take the renamed profile away at the next merge.
        const renamed = findProfile(newName)
        if (renamed) await saveProfile(renamed).catch(() => {})
        else {
          clearTombstone(newName)
          requestSyncPush()
        }
      }
    } catch (e) {
      error.value = errorText(e)
      throw e
    }
  }

  async function connect(
    addresses: string[],
    token: string,
    profileName?: string | null,
    useTls?: boolean,
    nodeId?: string | null,
  ): Promise<ConnectResult> {
    const attempt = ++attemptSeq
    const isReconnect = isReconnecting.value
    connecting.value = true
    error.value = null
    pageBus.emit('connection-reset', { hard: !isReconnect })
    if (!isReconnect)
      priorConnectionIds.value = new Set(
        readPriorEntries().filter((e) => e.profile === (profileName ?? null)).map((e) => e.id),
      )
    const profile = findProfile(profileName)
    const pinned = profileName ? readPinned()[profileName] : undefined
    const preferred = nodeId ?? pinned ?? null
    let addrs = addresses
    let iroh: IrohNode[] = []
    const given = nodeId && profile ? profile.nodes.find((n) => n.node_id === nodeId) : undefined
    if (given && nodeAddresses(given).length) {
      addrs = nodeAddresses(given)
      iroh = given.iroh_endpoint_id ? [{ id: given.iroh_endpoint_id, relay_url: given.iroh_relay_url ?? null }] : []
    } else if (profile) {
      const cands = candidateAddresses(profile, preferred)
      if (cands.length) addrs = cands
      iroh = candidateIroh(profile, preferred)
    }
    let preferredAddressCount: number | null = null
    let preferredIrohCount: number | null = null
    if (!nodeId && pinned && profile) {
      const node = profile.nodes.find((n) => n.node_id === pinned)
      if (node) {
        preferredAddressCount = nodeAddresses(node).length
        preferredIrohCount = node.iroh_endpoint_id ? 1 : 0
      }
    }
    const call = invoke<ConnectResult>('connect', {
      addresses: addrs,
      token,
      useTls: useTls ?? false,
      profileName: profileName ?? null,
      irohNodes: iroh,
      preferredAddressCount,
      preferredIrohCount,
    })
    let timer: ReturnType<typeof setTimeout> | undefined
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => reject(new Error('Connection attempt timed out')), CONNECT_TIMEOUT_MS)
    })
    const raced = Promise.race([call, timeout])
    raced.catch(() => {})
    if (!isReconnect) connectionHooks.freshAttempt()
    try {
      // A fresh attempt lasts its minimum also when it fails early.
      const [outcome] = await Promise.allSettled([raced, isReconnect ? Promise.resolve() : wait(MIN_FRESH_CONNECT_MS)])
      if (outcome.status === 'rejected') throw outcome.reason
      const result = outcome.value
      if (attempt !== attemptSeq) {
        log.info('connection', 'answered after a later attempt began: not taken', { address: result.address, reconnect: isReconnect })
        return result
      }
      connected.value = true
      sleeping.value = false
      staleSeconds.value = null
      connectedAddress.value = result.address
      daemonVersion.value = result.daemon_version
      daemonPlatform.value = result.platform
      const name = profileName ?? null
      if (result.connection_id) {
        recordPriorId(result.connection_id, name)
        const prev = connectionId.value
        if (prev && prev !== result.connection_id) {
          priorConnectionIds.value = new Set([...priorConnectionIds.value, prev])
          recordPriorId(prev, connectionProfiles.get(prev) ?? null)
        }
        connectionId.value = result.connection_id
        connectionProfiles.set(result.connection_id, name)
      }
      activeProfileName.value = name
      if (nodeId && name) writeJson(PINNED_NODES_KEY, { ...readPinned(), [name]: nodeId })
      remembered = { addresses: addrs, token: result.effective_token || token, profileName: name, useTls: useTls ?? false }
      manual = false
      stopReconnect()
      connectionHooks.connected(result.daemon_version)
      if (result.effective_token && profile && profile.token !== result.effective_token) {
        profile.token = result.effective_token
        saveProfile(profile, { stamp: false, sync: false }).catch(() => {})
      }
      log.info('connection', 'connected', { address: result.address, connection_id: result.connection_id })
      // The connection may have dropped before its answer came (the event
      // came first); the core then says whether this one is still up.
      const loss = lossDuringAttempt
      if (loss?.attempt === attempt) {
        lossDuringAttempt = null
        const up = await invoke<boolean>('is_connected').catch(() => false)
        if (!up && attempt === attemptSeq) {
          log.warn('connection', 'connection lost while its connect was answered', { reason: loss.reason })
          handleDisconnected(loss.reason, loss.category)
        }
      }
      return result
    } catch (e) {
      if (attempt === attemptSeq) {
        error.value = errorText(e)
        clearConnectionFields()
        activeProfileName.value = null
      }
      throw e
    } finally {
      clearTimeout(timer)
      if (attempt === attemptSeq) connecting.value = false
    }
  }

  function scheduleReconnect() {
    if (!remembered || manual) return
    isReconnecting.value = true
    reconnectAttempt.value++
    const delay = reconnectDelay(reconnectAttempt.value)
    log.info('connection', 'reconnect scheduled', { attempt: reconnectAttempt.value, delay_ms: delay })
    if (reconnectTimer) clearTimeout(reconnectTimer)
    reconnectTimer = setTimeout(async () => {
      reconnectTimer = null
      const r = remembered
      if (!r || manual) return
      try {
        await connect(r.addresses, r.token, r.profileName, r.useTls)
      } catch {
        if (!connected.value && !manual && isReconnecting.value) scheduleReconnect()
      }
    }, delay)
  }

  function reconnectNow() {
    if (manual || !remembered) return
    if (reconnectTimer) clearTimeout(reconnectTimer)
    reconnectTimer = null
    reconnectAttempt.value = 0
    scheduleReconnect()
  }

  async function disconnect() {
    manual = true
    stopReconnect()
    pageBus.emit('connection-reset', { hard: false })
    connectionHooks.disconnected()
    try {
      await invoke('disconnect')
    } catch (e) {
      error.value = errorText(e)
    } finally {
      clearConnectionFields()
    }
  }

  async function cancelConnect() {
    attemptSeq++
    connecting.value = false
    connectingProfileName.value = null
    error.value = null
    remembered = null
    manual = true
    stopReconnect()
    try {
      await invoke('disconnect')
    } catch {
      /* ignored */
    }
  }

  function handleDisconnected(reason: string, category: string) {
    if (connecting.value) lossDuringAttempt = { attempt: attemptSeq, reason, category }
    pageBus.emit('connection-reset', { hard: category === 'user' })
    if (category === 'user') manual = true
    connected.value = false
    staleSeconds.value = null
    if (pendingRestart) {
      const address = pendingRestart
      pendingRestart = null
      clearConnectionFields()
      activeProfileName.value = null
      error.value = 'Daemon restarted, reconnecting…'
      isReconnecting.value = true
      const r = remembered
      setTimeout(async () => {
        const others = (r?.addresses ?? []).filter((a) => a !== address)
        try {
          await connect([address, ...others], r?.token ?? '', r?.profileName ?? null, r?.useTls ?? false)
        } catch {
          error.value = 'Failed to reconnect after daemon restart'
          isReconnecting.value = false
        }
      }, RESTART_RECONNECT_DELAY_MS)
      return
    }
    clearConnectionFields()
    activeProfileName.value = null
    error.value = reason
    if (!manual && remembered) scheduleReconnect()
  }

  // The cluster's status and configuration asked of the core's connection;
  // resolves once the status is in (or after a while without it: the
  // connection is shown all the same).
  function clusterStatusOfCore(): Promise<void> {
    const cluster = useClusterStore()
    if (cluster.cluster) return Promise.resolve()
    return new Promise((done) => {
      const timer = setTimeout(finish, CORE_CLUSTER_WAIT_MS)
      const stop = watch(() => cluster.cluster, (c) => c && finish())
      function finish() {
        clearTimeout(timer)
        stop()
        done()
      }
      invoke('cluster_status').catch(finish)
      invoke('get_cluster_config').catch(() => {})
    })
  }

  // A page loaded anew (the window's reload) finds the core still holding
  // the connection the page before it made; the core says only whether it
  // has one. Taken as up, the page shows it and the views ask for their
  // data; its profile, address and id stay unknown, and nothing remembered
  // means it is not connected again by itself once it drops.
  async function takeCoreConnection(): Promise<boolean> {
    const attempt = attemptSeq
    const taken = () => attempt === attemptSeq && !connected.value && !connecting.value
    const up = await invoke<boolean>('is_connected').catch(() => false)
    if (up !== true || !taken()) return false
    // As the core does once it has connected: the views that ask a node for
    // something then know which node the connection is on.
    await clusterStatusOfCore()
    if (!taken()) return false
    connected.value = true
    log.info('connection', 'the core holds a connection: taken as up')
    return true
  }

  function setPendingRestart(address: string) {
    pendingRestart = address
  }

  async function switchToNode(nodeId: string, addresses: string[], label?: string | null) {
    const remote = addresses.filter((a) => !isLoopback(a))
    const addrs = remote.length ? remote : addresses
    if (!addrs.length) {
      error.value = 'No reachable address for that node'
      throw new Error(error.value)
    }
    const active = findProfile(activeProfileName.value)
    const token = active?.token ?? remembered?.token
    if (!token) {
      error.value = 'No saved credentials to reconnect with'
      throw new Error(error.value)
    }
    const useTls = active?.use_tls ?? remembered?.useTls ?? false
    const name = label || nodeId.slice(0, 8)
    switchingToNode.value = name
    const before = remembered ? { ...remembered } : null
    const profileName = activeProfileName.value
    try {
      await disconnect()
      await connect(addrs, token, profileName, useTls, nodeId)
    } catch (e) {
      const text = `Could not connect to ${name} - it may be offline`
      error.value = text
      if (before) {
        manual = false
        remembered = before
        try {
          await connect(before.addresses, before.token, before.profileName, before.useTls)
        } catch {
          scheduleReconnect()
        }
        error.value = text
      }
      throw e
    } finally {
      switchingToNode.value = null
    }
  }

  function clusterNodeList(c: ClusterInfo): NodeEntry[] {
    const out: NodeEntry[] = []
    const seen = new Set<string>()
    const add = (n: NodeEntry) => {
      if (!n.address) return
      const key = n.node_id || n.address
      if (seen.has(key)) return
      seen.add(key)
      out.push(n)
    }
    add({
      node_id: c.node_id ?? '',
      display_name: c.display_name ?? null,
      address: connectedAddress.value ?? '',
      addresses: (c.addresses ?? []).filter((a) => !isLoopback(a)),
      iroh_endpoint_id: c.tunnel_endpoint_id ?? null,
      iroh_relay_url: c.tunnel_relay_url ?? null,
    })
    for (const p of c.peers ?? [])
      add({
        node_id: p.id ?? '',
        display_name: p.display_name ?? null,
        address: p.address ?? '',
        addresses: (p.addresses ?? []).filter((a) => !isLoopback(a)),
        iroh_endpoint_id: p.tunnel_endpoint_id ?? null,
        iroh_relay_url: p.tunnel_relay_url ?? null,
      })
    return out
  }

  function updateActiveProfileFromCluster(c: ClusterInfo) {
    const profile = findProfile(activeProfileName.value)
    if (!profile) return
    const list = clusterNodeList(c)
    if (c.node_id) writeJson(PINNED_NODES_KEY, { ...readPinned(), [profile.name]: c.node_id })
    if (!list.length) return
    if (list.length < (profile.nodes?.length ?? 0) && !(c.peers ?? []).length) return
    const text = JSON.stringify(list)
    const stored = JSON.stringify(profile.nodes ?? [])
    profile.nodes = list
    if (text !== stored && lastWrittenNodes.get(profile.name) !== text) {
      lastWrittenNodes.set(profile.name, text)
      saveProfile(profile).catch(() => {})
    }
  }

  /** Makes `name` the active profile; the cluster now shown, if any, fills in its nodes. */
  function activateProfile(name: string, cluster: ClusterInfo | null = null) {
    activeProfileName.value = name
    if (remembered) remembered.profileName = name
    if (cluster) updateActiveProfileFromCluster(cluster)
  }

  function setStale(seconds: number) {
    if (staleSeconds.value === null) log.warn('connection', 'connection stalled', { seconds, connected: connected.value })
    staleSeconds.value = seconds
  }
  function clearStale() {
    staleSeconds.value = null
  }

  async function sleepIdle() {
    sleeping.value = true
    await disconnect()
  }

  async function wake() {
    sleeping.value = false
    const r = remembered
    if (!r) return
    try {
      await connect(r.addresses, r.token, r.profileName, r.useTls)
    } catch {
      /* the connect status shows it */
    }
  }

  async function scan() {
    scanning.value = true
    scannedNodes.value = []
    scanDone.value = false
    try {
      const found = (await invoke<any[]>('scan_for_daemons')) ?? []
      scannedNodes.value = found.filter((n) => n.is_vesk_daemon)
    } finally {
      scanning.value = false
      scanDone.value = true
    }
  }

  function listDirectory(path: string, nodeAddress?: string | null) {
    return invoke('list_directory', { path, nodeAddress: nodeAddress ?? null })
  }

  return {
    connected, isConnected, connectedAddress, daemonVersion, daemonPlatform, connectionId, priorConnectionIds,
    profiles, connecting, error, activeProfileName, connectingProfileName, switchingToNode, isReconnecting,
    reconnectAttempt, sleeping, staleSeconds, isStale, statusText, scannedNodes, scanning, scanDone,
    loadProfiles, saveProfile, deleteProfile, renameProfile, connect, disconnect, cancelConnect, reconnectNow,
    takeCoreConnection, handleDisconnected, setPendingRestart, switchToNode, activateProfile, updateActiveProfileFromCluster,
    sleepIdle, wake, setStale, clearStale, scan, listDirectory,
  }
})
