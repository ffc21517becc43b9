import { beforeEach, expect, it } from 'vitest'
import { mount, flushPromises } from '@vue/test-utils'
import { createRouter, createMemoryHistory } from 'vue-router'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { useConnectionStore } from '../connection/store'
import { useTasksStore, type Task, type TaskRun } from './tasks'
import TasksView from './TasksView.vue'

beforeEach(() => freshPinia())

const task: Task = {
  id: '11111111-2222-4333-8444-555555555555', project_id: null, node_id: null, name: 'nightly', executor: { kind: 'shell', command_line: 'make test' },
  working_dir: '/w', schedule: { type: 'interval', seconds: 7200 }, status: 'completed', created_at: '', last_run_at: null, next_run_at: null,
  session_id: null, last_exit_code: 0, env: {}, timeout_seconds: null, max_retries: 0, retry_delay_seconds: 0, notify_on_success: false, notify_on_failure: false,
}
const run = (id: string, output: string | null, exit_code = 0): TaskRun => ({
  id, task_id: task.id, session_id: null, attempt: 1, status: exit_code ? 'failed' : 'completed',
  started_at: '2026-01-01T00:00:00Z', finished_at: '2026-01-01T00:00:01.5Z', exit_code, output,
})

it('opening the run history expands the newest run that has output, with its exit code', async () => {
  const core = fakeCore()
  ;(useConnectionStore() as any).connected = true
  const store = useTasksStore()
  store.onTaskList({ tasks: [task] })
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div/>' } }] })
  const w = mount(TasksView, { global: { plugins: [router] }, attachTo: document.body })
  // The table comes in the task after the view's own.
  await flush()
  await flushPromises()
  expect(w.get('[data-testid="task-schedule-text"]').text()).toBe('Every 2h')
  await w.get('[data-testid="task-history"]').trigger('click')
  expect(core.named('list_task_runs')[0].args).toEqual({ taskId: task.id, nodeId: null })
  store.onTaskRunList({ task_id: task.id, runs: [run('new', null), run('old', 'FAIL: 2 tests\n', 2)] })
  await flushPromises()
  expect(w.get('[data-testid="run-output"]').text()).toBe('FAIL: 2 tests')
  expect(w.findAll('[data-testid="run-exit"]').map((e) => e.text())).toEqual(['· exit 0', '· exit 2'])
  expect(w.text()).toContain('No output captured for this run.')
  expect(w.text()).toContain('Run history (2)')
  w.unmount()
})

it('a history opened before any run expands the first run with output when it arrives', async () => {
  fakeCore()
  ;(useConnectionStore() as any).connected = true
  const store = useTasksStore()
  store.onTaskList({ tasks: [task] })
  const router = createRouter({ history: createMemoryHistory(), routes: [{ path: '/:p(.*)*', component: { template: '<div/>' } }] })
  const w = mount(TasksView, { global: { plugins: [router] }, attachTo: document.body })
  // The table comes in the task after the view's own.
  await flush()
  await flushPromises()
  await w.get('[data-testid="task-history"]').trigger('click')
  store.onTaskRunList({ task_id: task.id, runs: [] })
  await flushPromises()
  expect(w.text()).toContain('No runs recorded yet.')
  store.onTaskRunUpdated({ run: { ...run('live', null), status: 'running', finished_at: null, exit_code: null } })
  await flushPromises()
  store.onTaskRunUpdated({ run: run('live', 'interval-out\n') })
  await flushPromises()
  expect(w.get('[data-testid="run-output"]').text()).toBe('interval-out')
  w.unmount()
})
