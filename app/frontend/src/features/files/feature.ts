// The files feature: the Files view (the node's file system) and the project
// file events, and the workspace's right sidebar (files, git, run).
import { defineAsyncComponent } from 'vue'
import { defineFeature } from '../../app/features'
import { featureRoute } from '../../app/routeTable'
import { useProjectFilesStore } from './projectFiles'

export default defineFeature({
  id: 'files',
  routes: [featureRoute('files', () => import('./FilesView.vue'))],
  events: () => Object.fromEntries(useProjectFilesStore().routes),
  workspaceSidebar: defineAsyncComponent(() => import('./WorkspaceSidebar.vue')),
})
