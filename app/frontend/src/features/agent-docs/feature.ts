// The agent documents and assets feature: their view and their stores' events.
import { defineFeature } from '../../app/features'
import { featureRoute } from '../../app/routeTable'
import { VeskEvent as E } from '../../bridge/events.generated'
import { useAgentAssetsStore, useAgentDocsStore } from './store'

export default defineFeature({
  id: 'agent-docs',
  routes: [featureRoute('agent-docs', () => import('./AgentDocsView.vue'))],
  events: () => {
    const docs = useAgentDocsStore()
    const assets = useAgentAssetsStore()
    return {
      [E.AgentDocs]: docs.onAgentDocs,
      [E.AgentDocSaved]: docs.onAgentDocSaved,
      [E.AgentDocDeleted]: docs.onAgentDocDeleted,
      [E.AgentDocDiscovered]: docs.onAgentDocDiscovered,
      [E.AgentDocStatus]: docs.onAgentDocStatus,
      [E.AgentDocApplied]: docs.onAgentDocApplied,
      [E.AgentDocError]: docs.onAgentDocError,
      [E.AgentAssets]: assets.onAgentAssets,
      [E.AgentAssetSaved]: assets.onAgentAssetSaved,
      [E.AgentAssetDeleted]: assets.onAgentAssetDeleted,
      [E.AgentAssetsDiscovered]: assets.onAgentAssetsDiscovered,
      [E.AgentAssetStatus]: assets.onAgentAssetStatus,
      [E.AgentAssetsApplied]: assets.onAgentAssetsApplied,
      [E.AgentAssetError]: assets.onAgentAssetError,
    }
  },
})
