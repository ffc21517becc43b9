// The app events the tasks store keeps, and the toasts of task moves, for
// the event hub's table.
import { VeskEvent } from '../../bridge/events.generated'
import { storeEvents } from '../../app/features'
import { toast } from '../../lib/toast'
import { useTasksStore, taskLabel } from './tasks'

// The store is looked up when an event comes (see storeEvents in app/features.ts).
export function taskEventRoutes(): [string, (payload: any) => void][] {
  const tasks = () => useTasksStore()
  return [
    ...Object.entries(storeEvents(useTasksStore, {
      [VeskEvent.TaskList]: 'onTaskList',
      [VeskEvent.TaskCreated]: 'onTaskCreated',
      [VeskEvent.TaskUpdated]: 'onTaskUpdated',
      [VeskEvent.TaskDeleted]: 'onTaskDeleted',
      [VeskEvent.TaskRunList]: 'onTaskRunList',
      [VeskEvent.TaskRunUpdated]: 'onTaskRunUpdated',
    })),
    [VeskEvent.TaskMoved, (p) => {
      tasks().onTaskMoved(p)
      toast.success(`Task "${taskLabel(p.task)}" moved`)
    }],
    [VeskEvent.TaskMoveFailed, (p) => {
      tasks().onTaskMoveFailed(p)
      toast.error(`Failed to move task: ${p.message}${p.recoverable ? ' Retry will resume the same move.' : ''}`)
    }],
    [VeskEvent.TaskMoveAborted, (p) => {
      tasks().onTaskMoveAborted(p)
      toast.info('Task move aborted')
    }],
  ]
}
