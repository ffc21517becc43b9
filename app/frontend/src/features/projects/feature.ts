// The projects feature: the Projects view and the daemon's project events.
import { VeskEvent } from '../../bridge/events.generated'
import { defineFeature } from '../../app/features'
import { featureRoute } from '../../app/routeTable'
import { useProjectsStore } from './store'

export default defineFeature({
  id: 'projects',
  routes: [featureRoute('projects', () => import('./ProjectsView.vue'))],
  events: () => {
    const projects = useProjectsStore()
    return {
      [VeskEvent.ProjectList]: projects.onProjectList,
      [VeskEvent.ProjectCreated]: projects.onProjectCreated,
      [VeskEvent.ProjectUpdated]: projects.onProjectUpdated,
      [VeskEvent.ProjectDeleted]: projects.onProjectDeleted,
      [VeskEvent.OsUserList]: projects.handleOsUserList,
    }
  },
})
