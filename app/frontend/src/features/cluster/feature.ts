// The cluster feature: the Cluster view and the cluster events (status,
// configuration, action verdicts, daemon-side discovery).
import { defineFeature } from '../../app/features'
import { featureRoute } from '../../app/routeTable'
import { VeskEvent } from '../../bridge/events.generated'
import { useClusterStore } from './store'

export default defineFeature({
  id: 'cluster',
  routes: [featureRoute('cluster', () => import('./ClusterView.vue'))],
  events: () => {
    const cluster = useClusterStore()
    return {
      [VeskEvent.ClusterStatus]: cluster.handleClusterStatus,
      [VeskEvent.ClusterConfig]: cluster.handleClusterConfig,
      [VeskEvent.ClusterActionAck]: cluster.handleClusterActionAck,
      [VeskEvent.DiscoveredNodes]: cluster.handleDiscoveredNodes,
    }
  },
  // The keyboard shortcut overrides live in the configuration.
  onConnected: () => void useClusterStore().getClusterConfig(),
})
