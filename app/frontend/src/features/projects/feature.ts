// The projects feature: the Projects view.
import { defineFeature } from '../../app/features'
import { featureRoute } from '../../app/routeTable'

export default defineFeature({
  id: 'projects',
  routes: [featureRoute('projects', () => import('./ProjectsView.vue'))],
})
