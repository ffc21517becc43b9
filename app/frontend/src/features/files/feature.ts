// The files feature: the Files view (the node's file system), the project
// file and node file events, and the workspace's right sidebar (files, git,
// run).
import { defineAsyncComponent } from 'vue'
import { VeskEvent } from '../../bridge/events.generated'
import { defineFeature, storeEvents } from '../../app/features'
import { featureRoute } from '../../app/routeTable'
import { PROJECT_FILE_EVENTS, useProjectFilesStore } from './projectFiles'
import { useFilesFsStore } from './filesFs'

export default defineFeature({
  id: 'files',
  routes: [featureRoute('files', () => import('./FilesView.vue'))],
  events: () => ({
    ...storeEvents(useProjectFilesStore, PROJECT_FILE_EVENTS),
    ...storeEvents(useFilesFsStore, {
      [VeskEvent.FsList]: 'onFsList',
      [VeskEvent.FsText]: 'onFsText',
      [VeskEvent.FsBinary]: 'onFsBinary',
      [VeskEvent.FsError]: 'onFsError',
      [VeskEvent.FsSaved]: 'onFsSaved',
      [VeskEvent.FsWriteConflict]: 'onFsWriteConflict',
      [VeskEvent.FsActionResult]: 'onFsActionResult',
      [VeskEvent.FsActionError]: 'onFsActionError',
    }),
  }),
  workspaceSidebar: defineAsyncComponent(() => import('./WorkspaceSidebar.vue')),
})
