// The files feature: the Files view (the node's file system), the project
// file and node file events, and the workspace's right sidebar (files, git,
// run).
import { defineAsyncComponent } from 'vue'
import { VeskEvent } from '../../bridge/events.generated'
import { defineFeature } from '../../app/features'
import { later, laterStoreEvents } from '../../app/later'
import { featureRoute } from '../../app/routeTable'
import { PROJECT_FILE_EVENTS } from './projectFileEvents'

const projectFiles = later(() => import('./projectFiles'))
const filesFs = later(() => import('./filesFs'))

export default defineFeature({
  id: 'files',
  routes: [featureRoute('files', () => import('./FilesView.vue'))],
  events: () => ({
    ...laterStoreEvents(projectFiles, (m) => m.useProjectFilesStore(), PROJECT_FILE_EVENTS),
    ...laterStoreEvents(filesFs, (m) => m.useFilesFsStore(), {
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
