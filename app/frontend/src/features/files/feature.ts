// The files feature: the Files view (the node's file system), the project
// file and node file events, and the workspace's right sidebar (files, git,
// run).
import { defineAsyncComponent } from 'vue'
import { VeskEvent } from '../../bridge/events.generated'
import { defineFeature } from '../../app/features'
import { featureRoute } from '../../app/routeTable'
import { useProjectFilesStore } from './projectFiles'
import { useFilesFsStore } from './filesFs'

export default defineFeature({
  id: 'files',
  routes: [featureRoute('files', () => import('./FilesView.vue'))],
  events: () => {
    const fs = useFilesFsStore()
    return {
      ...Object.fromEntries(useProjectFilesStore().routes),
      [VeskEvent.FsList]: fs.onFsList,
      [VeskEvent.FsText]: fs.onFsText,
      [VeskEvent.FsBinary]: fs.onFsBinary,
      [VeskEvent.FsError]: fs.onFsError,
      [VeskEvent.FsSaved]: fs.onFsSaved,
      [VeskEvent.FsWriteConflict]: fs.onFsWriteConflict,
      [VeskEvent.FsActionResult]: fs.onFsActionResult,
      [VeskEvent.FsActionError]: fs.onFsActionError,
    }
  },
  workspaceSidebar: defineAsyncComponent(() => import('./WorkspaceSidebar.vue')),
})
