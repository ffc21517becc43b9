// The agent documents and assets feature: their view and their stores' events.
import { defineFeature } from '../../app/features'
import { later, laterStoreEvents } from '../../app/later'
import { featureRoute } from '../../app/routeTable'
import { VeskEvent as E } from '../../bridge/events.generated'

const store = later(() => import('./store'))

export default defineFeature({
  id: 'agent-docs',
  routes: [featureRoute('agent-docs', () => import('./AgentDocsView.vue'))],
  events: () => ({
    ...laterStoreEvents(store, (m) => m.useAgentDocsStore(), {
      [E.AgentDocs]: 'onAgentDocs',
      [E.AgentDocSaved]: 'onAgentDocSaved',
      [E.AgentDocDeleted]: 'onAgentDocDeleted',
      [E.AgentDocDiscovered]: 'onAgentDocDiscovered',
      [E.AgentDocStatus]: 'onAgentDocStatus',
      [E.AgentDocApplied]: 'onAgentDocApplied',
      [E.AgentDocError]: 'onAgentDocError',
    }),
    ...laterStoreEvents(store, (m) => m.useAgentAssetsStore(), {
      [E.AgentAssets]: 'onAgentAssets',
      [E.AgentAssetSaved]: 'onAgentAssetSaved',
      [E.AgentAssetDeleted]: 'onAgentAssetDeleted',
      [E.AgentAssetsDiscovered]: 'onAgentAssetsDiscovered',
      [E.AgentAssetStatus]: 'onAgentAssetStatus',
      [E.AgentAssetsApplied]: 'onAgentAssetsApplied',
      [E.AgentAssetError]: 'onAgentAssetError',
    }),
  }),
})
