// The app events the tasks store keeps, and the toasts of task moves, for
// the event hub's table.
import { VeskEvent } from '../../bridge/events.generated'
import { toast } from '../../lib/toast'
import { useTasksStore, taskLabel } from './tasks'

export function taskEventRoutes(): [string, (payload: any) => void][] {
  const tasks = useTasksStore()
  return [
    [VeskEvent.TaskList, tasks.onTaskList],
    [VeskEvent.TaskCreated, tasks.onTaskCreated],
    [VeskEvent.TaskUpdated, tasks.onTaskUpdated],
    [VeskEvent.TaskDeleted, tasks.onTaskDeleted],
    [VeskEvent.TaskRunList, tasks.onTaskRunList],
    [VeskEvent.TaskRunUpdated, tasks.onTaskRunUpdated],
    [VeskEvent.TaskMoved, (p) => {
      tasks.onTaskMoved(p)
      toast.success(`Task "${taskLabel(p.task)}" moved`)
    }],
    [VeskEvent.TaskMoveFailed, (p) => {
      tasks.onTaskMoveFailed(p)
      toast.error(`Failed to move task: ${p.message}${p.recoverable ? ' Retry will resume the same move.' : ''}`)
    }],
    [VeskEvent.TaskMoveAborted, (p) => {
      tasks.onTaskMoveAborted(p)
      toast.info('Task move aborted')
    }],
  ]
}
