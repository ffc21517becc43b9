// The page's copy of the scheduled tasks and of the run histories it asked
// for, every task command of the app core, and the records of task moves
// started here, kept in local storage until the move is over so that a
// move that failed part-way can still be resumed or cleaned up.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '../../bridge'
import { errorText } from '../../lib/text'
import { answered, sendAndAwait } from '../../lib/answers'
import { useClusterStore } from '../cluster/store'
import { useProjectsStore } from '../projects/store'
import { keepUnchanged } from '../../lib/sameRecords'

export type TaskStatus = 'pending' | 'running' | 'completed' | 'failed' | 'cancelled'
export type TaskRunStatus = 'running' | 'completed' | 'failed' | 'timed_out' | 'cancelled' | 'interrupted'
export type TaskSchedule = { type: 'one_shot' } | { type: 'cron'; expression: string } | { type: 'interval'; seconds: number }
export interface TaskExecutor {
  kind: string
  command_line?: string
  [key: string]: unknown
}

export interface Task {
  id: string
  project_id: string | null
  node_id: string | null
  name: string | null
  executor: TaskExecutor
  working_dir: string
  schedule: TaskSchedule
  status: TaskStatus | string
  created_at: string
  last_run_at: string | null
  next_run_at: string | null
  session_id: string | null
  last_exit_code: number | null
  env: Record<string, string>
  timeout_seconds: number | null
  max_retries: number
  retry_delay_seconds: number
  notify_on_success: boolean
  notify_on_failure: boolean
}

export interface TaskRun {
  id: string
  task_id: string
  session_id: string | null
  attempt: number
  status: TaskRunStatus | string
  started_at: string
  finished_at: string | null
  exit_code: number | null
  output: string | null
}

export interface MoveRecovery {
  operation_id: string
  task_id: string
  source_node_id: string
  target_node_id: string
  destination_project_id: string | null
  destination_working_dir: string
  recoverable: boolean
  failure_message?: string
}

export interface TaskFields {
  name?: string | null
  executor: TaskExecutor
  working_dir: string
  schedule: TaskSchedule
  project_id?: string | null
  env?: Record<string, string>
  timeout_seconds?: number | null
  max_retries?: number
  retry_delay_seconds?: number
  notify_on_success?: boolean
  notify_on_failure?: boolean
  node_id?: string | null
}

export interface MoveRequest {
  task_id: string
  source_node_id: string
  target_node_id: string
  destination_project_id?: string | null
  destination_working_dir: string
  operation_id?: string
}

export const MOVE_RECOVERY_KEY = 'vesk:task-move-recovery'
export const NO_RECOVERABLE_MOVE = 'No recoverable task move is available to abort'

export function readRecovery(): Record<string, MoveRecovery> {
  try {
    const text = localStorage.getItem(MOVE_RECOVERY_KEY)
    if (!text) return {}
    const value = JSON.parse(text)
    return value && typeof value === 'object' && !Array.isArray(value) ? value : {}
  } catch {
    return {}
  }
}

function writeRecovery(map: Record<string, MoveRecovery>) {
  try {
    localStorage.setItem(MOVE_RECOVERY_KEY, JSON.stringify(map))
  } catch {
    /* a page without storage keeps the records for this visit only */
  }
}

/** The task's name, else the first 8 characters of its id. */
export function taskLabel(t: Pick<Task, 'id' | 'name'>): string {
  return t.name || t.id.slice(0, 8)
}

export const useTasksStore = defineStore('tasks', () => {
  const tasks = ref<Task[]>([])
  const runsByTask = ref<Record<string, TaskRun[]>>({})
  const moveRecoveryByTask = ref<Record<string, MoveRecovery>>(readRecovery())
  const lastError = ref<string | null>(null)

  let listing: Promise<void> | null = null

  async function run(cmd: string, args: Record<string, unknown>) {
    try {
      return await invoke(cmd, args)
    } catch (e) {
      lastError.value = errorText(e)
      throw e
    }
  }

  function refreshTasks(): Promise<void> {
    if (!listing) {
      listing = invoke('list_tasks')
        .then(() => undefined)
        .catch((e) => {
          lastError.value = errorText(e)
        })
        .finally(() => (listing = null))
    }
    return listing
  }

  // Done when the daemon tells of the new task; a refusal fails it.
  async function createTask(f: TaskFields) {
    const command = f.executor.command_line
    const match = (p: any) => p?.task?.executor?.command_line === command && (p?.task?.name ?? null) === (f.name ?? null)
    try {
      await sendAndAwait('task-created', match, () => sendCreate(f))
    } catch (e) {
      lastError.value = errorText(e)
      throw e
    }
  }
  function sendCreate(f: TaskFields) {
    return invoke('create_task', {
      name: f.name ?? null, executor: f.executor, workingDir: f.working_dir, schedule: f.schedule,
      projectId: f.project_id ?? null, env: f.env ?? {}, timeoutSeconds: f.timeout_seconds ?? null,
      maxRetries: f.max_retries ?? 0, retryDelaySeconds: f.retry_delay_seconds ?? 0,
      notifyOnSuccess: f.notify_on_success ?? false, notifyOnFailure: f.notify_on_failure ?? false, nodeId: f.node_id ?? null,
    })
  }

  function updateTask(f: TaskFields & { task_id: string }) {
    return run('update_task', {
      taskId: f.task_id, name: f.name ?? null, executor: f.executor, workingDir: f.working_dir, schedule: f.schedule,
      projectId: f.project_id ?? null, env: f.env ?? {}, timeoutSeconds: f.timeout_seconds ?? null,
      maxRetries: f.max_retries ?? 0, retryDelaySeconds: f.retry_delay_seconds ?? 0,
      notifyOnSuccess: f.notify_on_success ?? false, notifyOnFailure: f.notify_on_failure ?? false, nodeId: f.node_id ?? null,
    })
  }

  const listTaskRuns = (taskId: string, nodeId: string | null) => run('list_task_runs', { taskId, nodeId })
  const triggerTask = (taskId: string, nodeId: string | null) => run('trigger_task', { taskId, nodeId })
  const cancelTask = (taskId: string, nodeId: string | null) => run('cancel_task', { taskId, nodeId })
  const clearTaskRuns = (taskId: string, nodeId: string | null) => run('clear_task_runs', { taskId, nodeId })
  const deleteTask = (taskId: string, nodeId: string | null) => run('delete_task', { taskId, nodeId })

  function setRecord(taskId: string, record: MoveRecovery | null) {
    const next = { ...moveRecoveryByTask.value }
    if (record) next[taskId] = record
    else delete next[taskId]
    moveRecoveryByTask.value = next
    writeRecovery(next)
  }

  /** Starts a move, or resumes the one kept for the same destination. */
  async function moveTask(r: MoveRequest): Promise<string> {
    const project = r.destination_project_id ?? null
    const kept = moveRecoveryByTask.value[r.task_id]
    const same = kept && kept.source_node_id === r.source_node_id && kept.target_node_id === r.target_node_id &&
      (kept.destination_project_id ?? null) === project && kept.destination_working_dir === r.destination_working_dir
    const operationId = r.operation_id ?? (same ? kept.operation_id : crypto.randomUUID())
    // Kept before anything is sent: a send that fails is retried with the same id.
    setRecord(r.task_id, {
      operation_id: operationId, task_id: r.task_id, source_node_id: r.source_node_id, target_node_id: r.target_node_id,
      destination_project_id: project, destination_working_dir: r.destination_working_dir, recoverable: false,
    })
    await run('move_task', {
      operationId, taskId: r.task_id, sourceNodeId: r.source_node_id, targetNodeId: r.target_node_id,
      destinationProjectId: project, destinationWorkingDir: r.destination_working_dir,
    })
    return operationId
  }

  async function abortTaskMove(taskId: string) {
    const record = moveRecoveryByTask.value[taskId]
    if (!record || !record.recoverable) {
      lastError.value = NO_RECOVERABLE_MOVE
      throw new Error(NO_RECOVERABLE_MOVE)
    }
    await run('abort_task_move', { operationId: record.operation_id, sourceNodeId: record.source_node_id, targetNodeId: record.target_node_id })
  }

  function clearError() {
    lastError.value = null
  }

  function upsert(task: Task) {
    const i = tasks.value.findIndex((t) => t.id === task.id)
    if (i >= 0) tasks.value.splice(i, 1, task)
    else tasks.value.push(task)
  }

  function onTaskList(p: { tasks: Task[] }) {
    tasks.value = keepUnchanged(p.tasks ?? [], tasks.value)
  }
  function onTaskCreated(p: { task: Task }) {
    upsert(p.task)
    answered('task-created', p)
  }
  const onTaskUpdated = (p: { task: Task }) => upsert(p.task)
  function onTaskMoved(p: { operation_id: string; task: Task }) {
    upsert(p.task)
    if (moveRecoveryByTask.value[p.task.id]?.operation_id === p.operation_id) setRecord(p.task.id, null)
  }
  function onTaskMoveFailed(p: { operation_id: string; task_id: string; message: string; recoverable: boolean }) {
    lastError.value = p.message
    const record = moveRecoveryByTask.value[p.task_id]
    if (record?.operation_id !== p.operation_id) return
    setRecord(p.task_id, p.recoverable ? { ...record, recoverable: true, failure_message: p.message } : null)
  }
  function onTaskMoveAborted(p: { operation_id: string; task_id: string }) {
    if (moveRecoveryByTask.value[p.task_id]?.operation_id === p.operation_id) setRecord(p.task_id, null)
  }
  function onTaskDeleted(p: { task_id: string }) {
    tasks.value = tasks.value.filter((t) => t.id !== p.task_id)
    const next = { ...runsByTask.value }
    delete next[p.task_id]
    runsByTask.value = next
  }
  function onTaskRunList(p: { task_id: string; runs: TaskRun[] }) {
    runsByTask.value = { ...runsByTask.value, [p.task_id]: p.runs ?? [] }
  }
  function onTaskRunUpdated(p: { run: TaskRun }) {
    const held = runsByTask.value[p.run.task_id]
    if (!held) return
    const i = held.findIndex((r) => r.id === p.run.id)
    const next = i >= 0 ? held.map((r, j) => (j === i ? p.run : r)) : [p.run, ...held]
    runsByTask.value = { ...runsByTask.value, [p.run.task_id]: next }
  }

  /** The node a task lives on: its own, else its project's, else the connected one. */
  function nodeOfTask(t: Task): string | null {
    if (t.node_id) return t.node_id
    const project = useProjectsStore().visibleProjects.find((p) => p.id === t.project_id)
    return project?.node_id ?? useClusterStore().localNodeId ?? null
  }
  /** The node named in commands about a task: null when only the connection says. */
  function commandNode(t: Task): string | null {
    if (t.node_id) return t.node_id
    const project = useProjectsStore().projects.find((p) => p.id === t.project_id)
    return project?.node_id ?? null
  }

  return {
    tasks, runsByTask, moveRecoveryByTask, lastError, refreshTasks, createTask, updateTask, listTaskRuns, triggerTask,
    cancelTask, clearTaskRuns, deleteTask, moveTask, abortTaskMove, clearError, onTaskList, onTaskCreated, onTaskUpdated,
    onTaskMoved, onTaskMoveFailed, onTaskMoveAborted, onTaskDeleted, onTaskRunList, onTaskRunUpdated, nodeOfTask, commandNode,
  }
})
