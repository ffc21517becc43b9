// The workspace feature: the terminal workspace view and, in the navigation
// column, the terminals tree in place of the "Terminals" item.
import { defineAsyncComponent } from 'vue'
import { defineFeature } from '../../app/features'
import { featureRoute } from '../../app/routeTable'

export default defineFeature({
  id: 'workspace',
  routes: [featureRoute('workspace', () => import('./WorkspaceView.vue'))],
  navTrees: { workspace: defineAsyncComponent(() => import('./TerminalsTree.vue')) },
})
