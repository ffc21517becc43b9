// Which nodes a scope rolls out to, and the texts of an apply's outcome.
import type { ClusterInfo } from '../../stores/types'
import type { AgentDocScope } from './store'

export interface NodeRow {
  key: string
  nodeId: string | null // null: the connected node
  name: string
  online: boolean
}

export function nodeRows(scope: AgentDocScope, cluster: ClusterInfo | null, projectNode: string | null | undefined): NodeRow[] {
  if (!cluster) return [{ key: 'local', nodeId: null, name: 'This node', online: true }]
  const local: NodeRow = { key: 'local', nodeId: null, name: cluster.display_name || 'This node', online: true }
  if (scope.kind === 'project') {
    if (!projectNode || projectNode === cluster.node_id) return [local]
    const peer = cluster.peers?.find((p) => p.id === projectNode)
    return [{ key: projectNode, nodeId: projectNode, name: peer?.display_name || 'Project node', online: !!peer && peer.connected !== false }]
  }
  return [
    local,
    ...(cluster.peers ?? []).map((p) => ({ key: p.id, nodeId: p.id, name: p.display_name || p.id.slice(0, 8), online: p.connected !== false })),
  ]
}

export function applyEverythingSummary(written: number, failures: number, nodes: number): string {
  if (failures) return `Applied ${written} file(s); ${failures} write or node operation(s) failed`
  if (written) return `Applied ${written} file(s) across ${nodes} node(s)`
  return 'No enabled instruction files or tracked assets to apply'
}
