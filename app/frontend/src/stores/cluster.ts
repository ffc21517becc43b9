// What the pages of this build need of the cluster: the connected node, its
// peers and the cluster configuration (keyboard shortcut overrides).
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { invoke } from '../bridge'
import type { ClusterInfo, PeerInfo } from './types'
import { useConnectionStore } from '../features/connection/store'

export const useClusterStore = defineStore('cluster', () => {
  const cluster = ref<ClusterInfo | null>(null)
  const config = ref<Record<string, any> | null>(null)
  const lastLatencyMs = ref<number | null>(null)

  const localNodeId = computed(() => cluster.value?.node_id ?? null)
  const peers = computed<PeerInfo[]>(() => cluster.value?.peers ?? [])
  const knownNodeIds = computed(() => {
    const ids = new Set<string>()
    if (cluster.value?.node_id) ids.add(cluster.value.node_id)
    for (const p of peers.value) if (p.id) ids.add(p.id)
    return ids
  })
  const keyboardShortcuts = computed<Record<string, string>>(() => config.value?.keyboard_shortcuts ?? {})

  function peer(id: string | null | undefined): PeerInfo | undefined {
    return id ? peers.value.find((p) => p.id === id) : undefined
  }
  /** A node is offline when it is a known peer that is not connected. */
  function isNodeOffline(id: string | null | undefined): boolean {
    if (!id || id === localNodeId.value) return false
    const p = peer(id)
    return !!p && p.connected === false
  }
  function nodeLabel(id: string | null | undefined): string {
    if (!id) return ''
    if (id === localNodeId.value) return cluster.value?.display_name || id.slice(0, 8)
    return peer(id)?.display_name || id.slice(0, 8)
  }

  function handleClusterStatus(payload: { cluster: ClusterInfo }) {
    cluster.value = payload.cluster
    useConnectionStore().updateActiveProfileFromCluster(payload.cluster)
  }
  function handleClusterConfig(payload: Record<string, any>) {
    config.value = payload
  }
  async function refresh() {
    await Promise.allSettled([invoke('cluster_status'), invoke('get_cluster_config')])
  }
  /** A reconnect keeps what is known until the next status arrives. */
  function reset() {
    lastLatencyMs.value = null
  }
  function hardReset() {
    cluster.value = null
    config.value = null
    lastLatencyMs.value = null
  }

  return { cluster, config, lastLatencyMs, localNodeId, peers, knownNodeIds, keyboardShortcuts, peer,
    isNodeOffline, nodeLabel, handleClusterStatus, handleClusterConfig, refresh, reset, hardReset }
})
