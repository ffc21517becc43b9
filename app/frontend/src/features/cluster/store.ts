// The page's one model of the cluster the connected daemon belongs to: the
// last status (this node, its peers, their metrics), the node's cluster
// configuration, a short metric history per node, the one cluster action in
// flight, the last adoption's result and the last scan. Status, configuration
// and verdicts arrive as events; the store never polls, except while it
// watches for an adopted node to appear.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { invoke } from '../../bridge'
import { errorText } from '../../lib/text'
import { toast } from '../../lib/toast'
import { pageBus } from '../../lib/bus'
import type { ClusterInfo, PeerInfo } from '../../stores/types'
import type { DiscoveredNode } from '../../components/scanSources'
import { useConnectionStore } from '../connection/store'
import { useProjectsStore } from '../projects/store'
import type { NodeMetricsSample } from './nodes'

/** A spinner or a disabled button stays at least this long after its action. */
export const MIN_DISPLAY_MS = 750
export const METRICS_HISTORY_LEN = 360
export const ADOPT_WATCH_EVERY_MS = 3_000
export const ADOPT_WATCH_FOR_MS = 90_000

export interface NodeCommand {
  name: string
  program: string
  args: string[]
  enabled: boolean
}

export interface ClusterConfig {
  node_id: string
  peer_port?: number | null
  peers?: string[]
  advertise_addresses?: string[]
  has_user_secret?: boolean
  default_pty_shell?: string | null
  cluster_token?: string | null
  commands?: NodeCommand[]
  default_session_user?: string | null
  keyboard_shortcuts?: Record<string, string>
  tunnel_enabled?: boolean
  tunnel_endpoint_id?: string | null
  tunnel_relay_url?: string | null
  [key: string]: unknown
}

export interface AdoptArgs {
  remoteIp: string
  remotePort: number
  remoteToken: string
  remoteDisplayName: string | null
  ourClusterToken: string | null
  ourPeers: string[]
  ourAdvertiseAddress: string | null
  peerPort: number | null
}

export interface ClusterConfigChange {
  peers?: string[] | null
  advertiseAddresses?: string[] | null
  userSecret?: string | null
  defaultPtyShell?: string | null
  defaultSessionUser?: string | null
  tunnelEnabled?: boolean | null
}

/** "restart_node_daemon" → "Restart node daemon". */
export function actionLabel(action: string): string {
  const s = action.replace(/_/g, ' ')
  return s ? s[0].toUpperCase() + s.slice(1) : s
}

export const useClusterStore = defineStore('cluster', () => {
  const cluster = ref<ClusterInfo | null>(null)
  const metricsHistory = ref<Record<string, NodeMetricsSample[]>>({})
  const clusterConfig = ref<ClusterConfig | null>(null)
  const clusterConfigLoaded = ref(false)
  const actionPending = ref<string | null>(null)
  const adoptResult = ref<{ ok: boolean; message: string } | null>(null)
  const refreshing = ref(false)
  const discoveredNodes = ref<DiscoveredNode[]>([])
  const discoveryMessage = ref<string | null>(null)
  const discovering = ref(false)
  const lastSyncAt = ref<number | null>(null)
  const lastLatencyMs = ref<number | null>(null)

  let peersStale = false
  let statusRequest: Promise<void> | null = null
  let configRequest: Promise<void> | null = null
  let refreshStartedAt = 0
  const heldStatuses: ClusterInfo[] = []
  let heldTimer: ReturnType<typeof setTimeout> | null = null
  let latencyPending = false
  let actionStartedAt = 0
  let restartTarget: string | null = null
  let watch: { timer: ReturnType<typeof setInterval>; baseline: number; deadline: number } | null = null

  const localNodeId = computed(() => cluster.value?.node_id ?? null)
  const peers = computed<PeerInfo[]>(() => cluster.value?.peers ?? [])
  const knownNodeIds = computed(() => {
    const ids = new Set<string>()
    if (!cluster.value) return ids
    if (cluster.value.node_id) ids.add(cluster.value.node_id)
    for (const p of peers.value) if (p.id) ids.add(p.id)
    return ids
  })
  /** The configuration under its older name, for the pages that read it so. */
  const config = computed(() => clusterConfig.value)
  const keyboardShortcuts = computed<Record<string, string>>(() => clusterConfig.value?.keyboard_shortcuts ?? {})
  const offlineNodeIds = computed<Set<string>>(() => new Set(peers.value.filter((p) => p.connected === false).map((p) => p.id)))
  // The two sets below read the projects store, whose own view of the
  // projects reads this store: their types are written out so that neither
  // store's type is inferred from the other's.
  /** The projects this cluster shows, or null while no node is known. */
  const visibleProjectIdsWhenKnown = computed<Set<string> | null>(() =>
    knownNodeIds.value.size ? useProjectsStore().visibleProjectIds : null,
  )
  const projectsOnOfflineNodes = computed<Set<string>>(() => {
    const offline = offlineNodeIds.value
    return new Set(useProjectsStore().projects.filter((p) => !!p.node_id && offline.has(p.node_id)).map((p) => p.id))
  })
  function peer(id: string | null | undefined): PeerInfo | undefined {
    return id ? peers.value.find((p) => p.id === id) : undefined
  }
  function isNodeOnline(id: string | null | undefined): boolean {
    if (!id || !cluster.value || id === cluster.value.node_id) return true
    if (peersStale) return peers.value.some((p) => p.id === id)
    return peers.value.some((p) => p.id === id && p.connected === true)
  }
  /** A node is offline when it is a known peer that is not connected. */
  function isNodeOffline(id: string | null | undefined): boolean {
    if (!id || id === localNodeId.value) return false
    const p = peer(id)
    return !!p && !isNodeOnline(id)
  }
  function nodeLabel(id: string | null | undefined): string {
    if (!id) return ''
    if (id === localNodeId.value) return cluster.value?.display_name || id.slice(0, 8)
    return peer(id)?.display_name || id.slice(0, 8)
  }

  function afterMinimum(since: number, effect: () => void) {
    const left = MIN_DISPLAY_MS - (Date.now() - since)
    if (left > 0) setTimeout(effect, left)
    else effect()
  }

  function appendSample(id: string, sample: NodeMetricsSample | null | undefined) {
    if (!id || !sample) return
    const list = metricsHistory.value[id] ?? []
    if (list.length && list[list.length - 1].at === sample.at) return
    const next = [...list, sample]
    if (next.length > METRICS_HISTORY_LEN) next.splice(0, next.length - METRICS_HISTORY_LEN)
    metricsHistory.value = { ...metricsHistory.value, [id]: next }
  }

  function applyStatus(next: ClusterInfo) {
    refreshing.value = false
    const kept = cluster.value?.peers ?? []
    if (!(next.peers ?? []).length && kept.length) {
      cluster.value = { ...next, peers: kept.map((p) => ({ ...p, connected: false })) }
      peersStale = true
    } else {
      cluster.value = next
      peersStale = false
    }
    const metrics = (n: ClusterInfo | PeerInfo) => (n.metrics as { current?: NodeMetricsSample } | null | undefined)?.current
    appendSample(next.node_id, metrics(next))
    for (const p of next.peers ?? []) appendSample(p.id, metrics(p))
    useConnectionStore().updateActiveProfileFromCluster(next)
  }

  // Statuses are applied in the order they came. One held back while the
  // refresh indicator shows holds back those after it, and they follow it
  // on the same timer: timers computed apart from the wall clock would put
  // an older status last.
  function handleClusterStatus(payload: { cluster: ClusterInfo }) {
    lastSyncAt.value = Date.now()
    if (latencyPending) {
      latencyPending = false
      lastLatencyMs.value = Date.now() - refreshStartedAt
    }
    heldStatuses.push(payload.cluster)
    if (heldTimer) return
    const left = MIN_DISPLAY_MS - (Date.now() - refreshStartedAt)
    if (left > 0) heldTimer = setTimeout(applyHeldStatuses, left)
    else applyHeldStatuses()
  }
  function applyHeldStatuses() {
    heldTimer = null
    for (const next of heldStatuses.splice(0)) applyStatus(next)
  }
  function dropHeldStatuses() {
    if (heldTimer) clearTimeout(heldTimer)
    heldTimer = null
    heldStatuses.length = 0
  }

  function handleClusterConfig(payload: Record<string, any>) {
    clusterConfig.value = payload as ClusterConfig
    clusterConfigLoaded.value = true
    const token = payload.cluster_token
    if (!token) return
    const conn = useConnectionStore()
    const profile = conn.profiles.find((p) => p.name === conn.activeProfileName)
    if (profile && profile.token !== token) {
      profile.token = token
      conn.saveProfile(profile).catch(() => {})
    }
  }

  function connectedPeers(): number {
    return peers.value.filter((p) => p.connected === true).length
  }

  function stopWatch() {
    if (watch) clearInterval(watch.timer)
    watch = null
  }
  function startWatch() {
    stopWatch()
    const w = { baseline: connectedPeers(), deadline: Date.now() + ADOPT_WATCH_FOR_MS, timer: 0 as unknown as ReturnType<typeof setInterval> }
    w.timer = setInterval(() => {
      if (connectedPeers() > w.baseline || Date.now() > w.deadline) stopWatch()
      else void refresh()
    }, ADOPT_WATCH_EVERY_MS)
    watch = w
  }

  function expectRestartOfConnected() {
    const conn = useConnectionStore()
    if (conn.connectedAddress) conn.setPendingRestart(conn.connectedAddress)
  }

  function handleClusterActionAck(p: { action: string; ok: boolean; message: string }) {
    afterMinimum(actionStartedAt, () => {
      actionPending.value = null
      if (p.action === 'adopt_node') {
        adoptResult.value = { ok: p.ok, message: p.message }
        if (p.ok) {
          startWatch()
          void getClusterConfig()
          if (p.message.toLowerCase().includes('restart')) expectRestartOfConnected()
        }
      } else {
        const label = actionLabel(p.action)
        if (p.ok) toast.success(`${label}: ${p.message}`)
        else toast.error(`${label} failed: ${p.message}`)
        if (p.action === 'restart_node_daemon' && p.ok && restartTarget && restartTarget === cluster.value?.node_id) expectRestartOfConnected()
      }
      void refresh()
      if ((p.action === 'update_cluster_config' || p.action === 'update_node_commands') && p.ok) void getClusterConfig()
    })
  }

  function handleDiscoveredNodes(p: { nodes: DiscoveredNode[]; message?: string | null }) {
    discovering.value = false
    discoveredNodes.value = p.nodes ?? []
    discoveryMessage.value = p.message ?? null
  }

  function refresh(): Promise<void> {
    if (statusRequest) return statusRequest
    refreshing.value = true
    refreshStartedAt = Date.now()
    latencyPending = true
    statusRequest = invoke('cluster_status')
      .then(() => {}, () => {
        refreshing.value = false
      })
      .finally(() => {
        statusRequest = null
      })
    return statusRequest
  }

  function getClusterConfig(): Promise<void> {
    if (configRequest) return configRequest
    configRequest = invoke('get_cluster_config')
      .then(() => {}, () => {
        clusterConfigLoaded.value = true
      })
      .finally(() => {
        configRequest = null
      })
    return configRequest
  }

  // The common rule: mark the action, send it, and on a failed send clear
  // the mark and say so; the verdict comes later as an acknowledgement.
  async function act(key: string, command: string, args: Record<string, unknown>, failure: string) {
    actionPending.value = key
    actionStartedAt = Date.now()
    try {
      await invoke(command, args)
    } catch (e) {
      actionPending.value = null
      toast.error(`${failure}: ${errorText(e)}`)
    }
  }

  const blank = (s: string | null | undefined) => (s ? s : null)
  const triggerSync = () => act('trigger_sync', 'trigger_sync', {}, 'Trigger sync failed')
  const renameNode = (nodeId: string, name: string) => act(`rename_${nodeId}`, 'rename_node', { nodeId, name }, 'Rename node failed')
  const removeNode = (nodeId: string) => act(`remove_${nodeId}`, 'remove_node', { nodeId }, 'Remove node failed')
  const updateNodeFromUrl = (nodeId: string, manifestUrl: string, token: string | null, refreshArtifacts = false) =>
    act(`update_${nodeId}`, 'relay_daemon_self_update_from_url', { targetNodeId: nodeId, manifestUrl, token: blank(token), refreshArtifacts }, 'Update failed')
  const updateClusterFromUrl = (manifestUrl: string, token: string | null, refreshArtifacts = false) =>
    act('update_cluster', 'cluster_update_all_from_url', { manifestUrl: blank(manifestUrl), token: blank(token), refreshArtifacts }, 'Cluster update failed')
  function restartNode(nodeId: string) {
    restartTarget = nodeId
    return act(`restart_${nodeId}`, 'relay_daemon_restart', { targetNodeId: nodeId }, 'Restart failed')
  }
  const enableTls = (nodeId: string, tailscaleName?: string | null) =>
    act(`enable_tls_${nodeId}`, 'relay_enable_tls', { targetNodeId: nodeId, tailscaleName: tailscaleName ?? null }, 'TLS setup failed')
  function enableTunnelCluster(enabled: boolean) {
    expectRestartOfConnected()
    return act('enable_tunnel_cluster', 'relay_tunnel_enable', { enabled }, 'Vesk Tunnel toggle failed')
  }
  const updateNodeCommands = (nodeId: string, commands: NodeCommand[]) =>
    act(`update_commands_${nodeId}`, 'update_node_commands', { nodeId, commands }, 'Failed to update commands')
  const updateNodeDefaults = (nodeId: string, defaultPtyShell?: string | null, defaultSessionUser?: string | null) =>
    act(`update_defaults_${nodeId}`, 'update_node_defaults', { nodeId, defaultPtyShell: defaultPtyShell ?? null, defaultSessionUser: defaultSessionUser ?? null }, 'Failed to update node defaults')

  async function updateClusterConfig(c: ClusterConfigChange) {
    actionPending.value = 'update_cluster_config'
    actionStartedAt = Date.now()
    try {
      await invoke('update_cluster_config', {
        peers: c.peers ?? null,
        advertiseAddresses: c.advertiseAddresses ?? null,
        userSecret: c.userSecret ?? null,
        defaultPtyShell: c.defaultPtyShell ?? null,
        defaultSessionUser: c.defaultSessionUser ?? null,
        tunnelEnabled: c.tunnelEnabled ?? null,
      })
    } catch (e) {
      actionPending.value = null
      toast.error(`Update cluster config failed: ${e instanceof Error ? e.message : String(e)}`)
      throw e
    }
  }

  async function adoptNode(args: AdoptArgs) {
    adoptResult.value = null
    actionPending.value = 'adopt_node'
    actionStartedAt = Date.now()
    try {
      await invoke('adopt_node', { ...args })
    } catch (e) {
      actionPending.value = null
      adoptResult.value = { ok: false, message: errorText(e) }
    }
  }

  async function runNodeCommand(nodeId: string, commandName: string) {
    try {
      await invoke('run_node_command', { nodeId, commandName })
    } catch (e) {
      toast.error(`Failed to run command "${commandName}": ${e instanceof Error ? e.message : String(e)}`)
    }
  }

  async function discoverNodes() {
    discovering.value = true
    discoveredNodes.value = []
    discoveryMessage.value = null
    try {
      discoveredNodes.value = (await invoke<DiscoveredNode[]>('scan_for_daemons')) ?? []
    } catch (e) {
      toast.error(`Discovery failed: ${e instanceof Error ? e.message : String(e)}`)
    } finally {
      discovering.value = false
    }
  }

  function clearAdoptResult() {
    adoptResult.value = null
  }

  function reset() {
    cluster.value = null
    clusterConfig.value = null
    adoptResult.value = null
    actionPending.value = null
    discoveryMessage.value = null
    lastSyncAt.value = null
    lastLatencyMs.value = null
    clusterConfigLoaded.value = false
    refreshing.value = false
    discovering.value = false
    discoveredNodes.value = []
    latencyPending = false
    peersStale = false
    dropHeldStatuses()
    stopWatch()
  }

  return {
    cluster, metricsHistory, clusterConfig, clusterConfigLoaded, actionPending, adoptResult, refreshing, discoveredNodes,
    discoveryMessage, discovering, lastSyncAt, lastLatencyMs, config, localNodeId, peers, knownNodeIds, keyboardShortcuts,
    offlineNodeIds, visibleProjectIdsWhenKnown, projectsOnOfflineNodes, peer, isNodeOnline, isNodeOffline, nodeLabel,
    handleClusterStatus, handleClusterConfig, handleClusterActionAck, handleDiscoveredNodes, refresh, getClusterConfig,
    triggerSync, renameNode, removeNode, updateNodeFromUrl, updateClusterFromUrl, restartNode, enableTls,
    enableTunnelCluster, updateNodeCommands, updateNodeDefaults, updateClusterConfig, adoptNode, runNodeCommand,
    discoverNodes, clearAdoptResult, reset, hardReset: reset,
  }
})

// What the cluster showed belongs to the connection it came over.
pageBus.on('connection-reset', ({ hard }) => {
  const store = useClusterStore()
  if (hard) store.hardReset()
  else store.reset()
})
