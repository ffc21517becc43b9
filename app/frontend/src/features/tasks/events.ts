// The app events the tasks store keeps, and the toasts of task moves, for
// the event hub's table.
import { VeskEvent } from '../../bridge/events.generated'
import type { EventHandler } from '../../app/features'
import { later, laterStoreEvents } from '../../app/later'
import { toast } from '../../lib/toast'

/** The tasks store's module, fetched after the first screen (see `later`). */
export const tasksModule = later(() => import('./tasks'))

export function taskEventRoutes(): [string, EventHandler][] {
  const { run } = tasksModule
  return [
    ...Object.entries(laterStoreEvents(tasksModule, (m) => m.useTasksStore(), {
      [VeskEvent.TaskList]: 'onTaskList',
      [VeskEvent.TaskCreated]: 'onTaskCreated',
      [VeskEvent.TaskUpdated]: 'onTaskUpdated',
      [VeskEvent.TaskDeleted]: 'onTaskDeleted',
      [VeskEvent.TaskRunList]: 'onTaskRunList',
      [VeskEvent.TaskRunUpdated]: 'onTaskRunUpdated',
    })),
    [VeskEvent.TaskMoved, (p) => run((m) => {
      m.useTasksStore().onTaskMoved(p)
      toast.success(`Task "${m.taskLabel(p.task)}" moved`)
    })],
    [VeskEvent.TaskMoveFailed, (p) => run((m) => {
      m.useTasksStore().onTaskMoveFailed(p)
      toast.error(`Failed to move task: ${p.message}${p.recoverable ? ' Retry will resume the same move.' : ''}`)
    })],
    [VeskEvent.TaskMoveAborted, (p) => run((m) => {
      m.useTasksStore().onTaskMoveAborted(p)
      toast.info('Task move aborted')
    })],
  ]
}
