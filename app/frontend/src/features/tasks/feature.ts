// The tasks feature: the Tasks view and the task events (moves among them).
import { defineFeature } from '../../app/features'
import { featureRoute } from '../../app/routeTable'
import { taskEventRoutes, tasksModule } from './events'

export default defineFeature({
  id: 'tasks',
  routes: [featureRoute('tasks', () => import('./TasksView.vue'))],
  events: () => Object.fromEntries(taskEventRoutes()),
  onConnected: () => tasksModule.run((m) => m.useTasksStore().refreshTasks()),
})
