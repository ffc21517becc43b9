import { beforeEach, describe, expect, it } from 'vitest'
import { fakeCore, freshPinia, flush } from '../../../tests/helpers'
import { refused } from '../../lib/answers'
import { MOVE_RECOVERY_KEY, NO_RECOVERABLE_MOVE, useTasksStore, type TaskRun } from './tasks'
import { parseEnv, runDuration, scheduleText, writeEnv } from './taskText'
import { cronPreview, NO_RUN_SOON } from './cron'

beforeEach(() => freshPinia())

const move = { task_id: 't1', source_node_id: 'a', target_node_id: 'b', destination_project_id: 'p', destination_working_dir: '/w' }

describe('task moves', () => {
  it('a retry of the same move after a recoverable failure sends the same operation id; another destination a new one', async () => {
    const core = fakeCore()
    const store = useTasksStore()
    const first = await store.moveTask(move)
    store.onTaskMoveFailed({ operation_id: first, task_id: 't1', message: 'staging failed', recoverable: true })
    await flush()
    expect(store.moveRecoveryByTask.t1).toMatchObject({ recoverable: true, failure_message: 'staging failed' })
    expect(store.lastError).toBe('staging failed')
    expect(await store.moveTask(move)).toBe(first)
    const other = await store.moveTask({ ...move, destination_working_dir: '/elsewhere' })
    expect(other).not.toBe(first)
    expect(core.named('move_task').map((c) => c.args.operationId)).toEqual([first, first, other])
    expect(JSON.parse(localStorage.getItem(MOVE_RECOVERY_KEY)!).t1.operation_id).toBe(other)
  })

  it('a move that could not be sent keeps its record, unmarked, for the next attempt', async () => {
    fakeCore({ move_task: () => { throw new Error('not connected to daemon') } })
    const store = useTasksStore()
    await expect(store.moveTask(move)).rejects.toThrow('not connected to daemon')
    const kept = store.moveRecoveryByTask.t1
    expect(kept.recoverable).toBe(false)
    expect(store.lastError).toBe('Not connected to daemon')
    await expect(store.moveTask(move)).rejects.toThrow()
    expect(store.moveRecoveryByTask.t1.operation_id).toBe(kept.operation_id)
  })

  it.each([
    [false, undefined],
    [true, true],
  ])('a failure with recoverable %s leaves the record %s', async (recoverable, kept) => {
    fakeCore()
    const store = useTasksStore()
    const id = await store.moveTask(move)
    store.onTaskMoveFailed({ operation_id: 'older', task_id: 't1', message: 'late', recoverable: false })
    await flush()
    expect(store.moveRecoveryByTask.t1).toBeDefined()
    store.onTaskMoveFailed({ operation_id: id, task_id: 't1', message: 'x', recoverable })
    await flush()
    expect(store.moveRecoveryByTask.t1?.recoverable).toBe(kept)
  })

  it('an abort without a recoverable record fails and sends nothing', async () => {
    const core = fakeCore()
    const store = useTasksStore()
    await expect(store.abortTaskMove('t1')).rejects.toThrow(NO_RECOVERABLE_MOVE)
    await store.moveTask(move)
    await expect(store.abortTaskMove('t1')).rejects.toThrow(NO_RECOVERABLE_MOVE)
    expect(core.named('abort_task_move')).toEqual([])
  })

  it.each(['not json', '[1,2]', '"text"'])('a stored value %j starts the store with no records', (text) => {
    localStorage.setItem(MOVE_RECOVERY_KEY, text)
    expect(useTasksStore().moveRecoveryByTask).toEqual({})
  })
})

describe('task events', () => {
  const run = (id: string, task_id = 't1'): TaskRun => ({ id, task_id, session_id: null, attempt: 1, status: 'completed', started_at: '', finished_at: null, exit_code: 0, output: 'x' })

  it('a run update is kept only for a history that was asked for, a new run first', async () => {
    fakeCore()
    const store = useTasksStore()
    store.onTaskRunUpdated({ run: run('r0') })
    await flush()
    expect(store.runsByTask.t1).toBeUndefined()
    store.onTaskRunList({ task_id: 't1', runs: [run('r1')] })
    store.onTaskRunUpdated({ run: run('r2') })
    store.onTaskRunUpdated({ run: { ...run('r1'), exit_code: 3 } })
    await flush()
    expect(store.runsByTask.t1.map((r) => [r.id, r.exit_code])).toEqual([['r2', 0], ['r1', 3]])
  })

  it('requests carry the task and node; list refreshes share one call in flight', async () => {
    const core = fakeCore()
    const store = useTasksStore()
    await Promise.all([store.refreshTasks(), store.refreshTasks()])
    expect(core.named('list_tasks')).toHaveLength(1)
    await store.triggerTask('t1', 'n1')
    const created = store.createTask({ executor: { kind: 'shell', command_line: 'true' }, working_dir: '/', schedule: { type: 'one_shot' } })
    await flush()
    expect(core.named('trigger_task')[0].args).toEqual({ taskId: 't1', nodeId: 'n1' })
    expect(core.named('create_task')[0].args).toMatchObject({ env: {}, timeoutSeconds: null, maxRetries: 0, retryDelaySeconds: 0, notifyOnSuccess: false, nodeId: null })
    store.onTaskCreated({ task: { id: 't2', name: null, executor: { kind: 'shell', command_line: 'true' } } as any })
    await created
    expect(store.tasks.map((t) => t.id)).toEqual(['t2'])
  })

  it('a task the daemon refuses fails with its text', async () => {
    fakeCore()
    const store = useTasksStore()
    const created = store.createTask({ executor: { kind: 'shell', command_line: 'x' }, working_dir: '/nowhere', schedule: { type: 'interval', seconds: 0 } })
    await flush()
    refused('an interval needs at least 1 second')
    await expect(created).rejects.toThrow('an interval needs at least 1 second')
    expect(store.lastError).toBe('An interval needs at least 1 second')
  })
})

describe('task texts', () => {
  it.each([
    [5400, 'Every 90m'], [7200, 'Every 2h'], [90, 'Every 90s'],
  ])('an interval of %i s reads %s', (seconds, text) => expect(scheduleText({ type: 'interval', seconds })).toBe(text))

  it('environment lines: comments, nameless and bare lines are skipped, a later line wins', () => {
    expect(parseEnv('A=1\n# note\n=x\nB\nA=2')).toEqual({ A: '2' })
    expect(writeEnv({ A: '1', B: 'x=y' })).toBe('A=1\nB=x=y')
  })

  it.each([
    ['2026-01-01T00:00:00.000Z', '2026-01-01T00:01:01.600Z', '1m 2s'],
    ['2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.999Z', '999ms'],
    ['2026-01-01T00:00:00.000Z', '2026-01-01T00:00:02.250Z', '2.3s'],
    ['2026-01-01T00:00:05.000Z', '2026-01-01T00:00:00.000Z', '-'],
    ['2026-01-01T00:00:05.000Z', null, '-'],
  ])('a run from %s to %s lasts %s', (a, b, text) => expect(runDuration(a, b)).toBe(text))
})

describe('cron preview', () => {
  const now = new Date('2026-03-04T10:20:30Z') // a Wednesday
  const iso = (e: string) => {
    const p = cronPreview(e, now)
    return p.ok ? p.runs.map((d) => d.toISOString()) : p.error
  }

  it('@weekly fires on Sundays at midnight UTC', () => {
    expect(iso('@weekly')).toEqual(['2026-03-08T00:00:00.000Z', '2026-03-15T00:00:00.000Z', '2026-03-22T00:00:00.000Z'])
  })
  it('weekdays at nine', () => {
    expect(iso('0 0 9 * * Mon-Fri')).toEqual(['2026-03-05T09:00:00.000Z', '2026-03-06T09:00:00.000Z', '2026-03-09T09:00:00.000Z'])
  })
  it('31 February is valid but never comes', () => {
    expect(cronPreview('0 0 0 31 2 *', now)).toEqual({ ok: true, runs: [] })
    expect(NO_RUN_SOON).toBe('Valid, but no run scheduled within the next 6 years.')
  })
  it.each([
    ['*/0 * * * * *', "Invalid cron: '0' is not a valid step"],
    ['0 0 25 * * *', "Invalid cron: '25' is out of range (0-23)"],
    ['0 * * * *', 'Invalid cron: Expected 6 or 7 fields, found 5'],
    ['0 0 0 * foo *', "Invalid cron: 'foo' is not a valid name"],
    ['   ', 'Invalid cron: Expression is empty'],
  ])('%j fails with %s', (e, text) => expect(iso(e)).toBe(text))
})

describe('task dialog', () => {
  it("an edit keeps the task's own folder in its project's; a project the user picks puts its folder in", async () => {
    const core = fakeCore()
    const { useProjectsStore } = await import('../projects/store')
    useProjectsStore().onProjectList({ projects: [{ id: 'p1', name: 'proj', working_dir: '/work/proj' }, { id: 'p2', name: 'other', working_dir: '/work/other' }] as never })
    const { mount } = await import('@vue/test-utils')
    const TaskDialog = (await import('./TaskDialog.vue')).default
    const task = { id: 't1', name: 'n', executor: { kind: 'shell', command_line: 'make' }, working_dir: '/work/proj/sub', project_id: 'p1', schedule: { type: 'one_shot' }, env: {}, status: 'idle' }
    const w = mount(TaskDialog, { props: { open: false, task: task as never, 'onUpdate:open': (v: boolean) => w.setProps({ open: v }) }, attachTo: document.body })
    await w.setProps({ open: true })
    await flush()
    const dir = () => document.querySelector<HTMLInputElement>('[data-testid="task-working-dir"]')!.value
    expect(dir()).toBe('/work/proj/sub')
    document.querySelector('form')!.dispatchEvent(new Event('submit'))
    await flush()
    expect(core.named('update_task')[0].args).toMatchObject({ workingDir: '/work/proj/sub', projectId: 'p1' })
    await w.setProps({ open: true })
    await flush()
    expect(dir()).toBe('/work/proj/sub')
    const search = document.querySelector<HTMLInputElement>('[data-testid="project-search"]')!
    search.value = 'other'
    search.dispatchEvent(new Event('input'))
    await flush()
    document.querySelector('[data-testid="project-option-p2"]')!.dispatchEvent(new Event('mousedown'))
    await flush()
    expect(dir()).toBe('/work/other')
    w.unmount()
  })
})
