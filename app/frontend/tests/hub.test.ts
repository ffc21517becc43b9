import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, freshPinia, flush } from './helpers'
import { getActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'

const shown: { kind: string; text: string; opts?: any }[] = []
vi.mock('../src/lib/toast', () => {
  const make = (kind: string) => (text: string, opts?: any) => shown.push({ kind, text, opts })
  return { toast: Object.assign(make('default'), { error: make('error'), warning: make('warning'), info: make('info'), success: make('success'), loading: make('loading'), dismiss: () => {} }) }
})

import { countNotice, handleClientNotice, handleDaemonError, handleDisconnected, handleLogRequest } from '../src/app/eventHub'
import { useConnectionStore } from '../src/features/connection/store'
import { useSessionsStore } from '../src/features/sessions/store'
import { info, resetDiagnosticsForTests } from '../src/lib/diagnostics'
import { useSshStore } from '../src/features/ssh/store'
import { useTasksStore } from '../src/features/tasks/tasks'
import { loadLaterModules } from '../src/app/later'

// The feature modules the first screen does not use, here from the start as
// once the first screen has been drawn (tests/laterModules.test.ts holds the
// time before). Loaded, they make no store.
beforeAll(() => loadLaterModules())
beforeEach(() => {
  freshPinia()
  resetDiagnosticsForTests()
  shown.length = 0
})
afterEach(() => vi.useRealTimers())

describe('disconnect toasts', () => {
  it.each([
    ['server_close', false, ['Disconnected: connection closed']],
    ['user', false, []],
  ])('category %s shows %j', (category, _r, want) => {
    fakeCore()
    handleDisconnected({ reason: 'connection closed', category })
    expect(shown.map((s) => s.text)).toEqual(want)
  })

  it('a disconnect that starts a reconnect shows no toast', async () => {
    vi.useFakeTimers()
    fakeCore({ connect: () => ({ address: 'a:1', connection_id: 'c' }) })
    const conn = useConnectionStore()
    const p = conn.connect(['a:1'], 't')
    await vi.advanceTimersByTimeAsync(750)
    await p
    handleDisconnected({ reason: 'connection closed', category: 'server_close' })
    expect(conn.isReconnecting).toBe(true)
    expect(shown).toEqual([])
  })
})

it('a session-gone error is neither stored nor shown; others are both', () => {
  fakeCore()
  handleDaemonError('session 0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d not found')
  expect(shown).toEqual([])
  expect(useSessionsStore().lastError).toBeNull()
  handleDaemonError('disk full')
  expect(shown.map((s) => s.text)).toEqual(['disk full'])
  expect(useSessionsStore().lastError).toBe('disk full')
})

describe('client notices', () => {
  it('repeats within 15 s count on; a later one starts over', () => {
    expect(countNotice('k', 0).count).toBe(1)
    expect(countNotice('k', 10_000).count).toBe(2)
    expect(countNotice('k', 30_000).count).toBe(1)
  })

  it('the toast carries the count, the detail and the level', () => {
    const n = { code: 'slow', message: 'Node is slow', detail: 'cpu', level: 'warning', session_id: null }
    handleClientNotice(n)
    handleClientNotice(n)
    expect(shown.map((s) => [s.kind, s.text, s.opts.description, s.opts.duration])).toEqual([
      ['warning', 'Node is slow', 'cpu', 7000], ['warning', 'Node is slow (x2)', 'cpu', 7000],
    ])
    expect(shown[0].opts.id).toBe(shown[1].opts.id)
  })
})

describe('the daemon asks for the page log', () => {
  it.each([[0, 3], [undefined, 3], [2, 2]])('lines %j answers with %d lines', async (lines, want) => {
    const core = fakeCore()
    for (let i = 0; i < 3; i++) info('t', `l${i}`)
    await handleLogRequest({ request_id: 'r1', lines })
    const [call] = core.named('send_frontend_diagnostics_response')
    expect(call.args.requestId).toBe('r1')
    expect(call.args.lines).toHaveLength(want)
    expect(call.args.error).toBeNull()
  })

  it('a failed answer is replaced by an empty one carrying the error', async () => {
    let first = true
    const core = fakeCore({ send_frontend_diagnostics_response: () => (first ? ((first = false), Promise.reject('too big')) : null) })
    await handleLogRequest({ request_id: 'r2', lines: 5 })
    await flush()
    expect(core.named('send_frontend_diagnostics_response').map((c) => [c.args.lines.length, c.args.error])).toEqual([[expect.any(Number), null], [0, 'Too big']])
  })
})

describe('the routing table', () => {
  it('subscribes to 124 distinct generated events', async () => {
    const { HUB_EVENTS } = await import('../src/app/eventHub')
    const { VeskEvent } = await import('../src/bridge/events.generated')
    const generated = new Set<string>(Object.values(VeskEvent))
    expect(new Set(HUB_EVENTS).size).toBe(124)
    expect(HUB_EVENTS.filter((e) => !generated.has(e))).toEqual([])
  })

  it("routes a feature's event to its handler, the hub's own rows first", async () => {
    fakeCore()
    const { routeTable } = await import('../src/app/eventHub')
    const seen: unknown[] = []
    const feature = { id: 'x', events: () => ({ 'vesk:chat-list': (p: unknown) => seen.push(p), 'vesk:disconnected': () => seen.push('stolen') }) }
    const table = routeTable({} as any, [feature])
    table.get('vesk:chat-list')!({ chats: [] })
    expect(seen).toEqual([{ chats: [] }])
    expect(table.get('vesk:disconnected')).not.toBe(feature.events()['vesk:disconnected'])
    expect(table.has('vesk:note-list')).toBe(false)
  })

  // The hub's start makes no store of a feature that has heard nothing yet;
  // its first event makes it, and that event is kept.
  it("a feature's store is made by its first event, which it keeps", async () => {
    const core = fakeCore()
    const { startEventHub, stopEventHub } = await import('../src/app/eventHub')
    await startEventHub(createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: {} }] }))
    try {
      const made = () => ['ssh', 'tasks', 'notes', 'git', 'chats', 'agentDocs', 'files', 'files-fs', 'teams', 'openRouter', 'logs'].filter((id) => id in getActivePinia()!.state.value)
      expect(made()).toEqual([])
      core.emit('vesk:ssh-connections', { connections: [{ id: 'c1', name: 'build box' }] })
      core.emit('vesk:task-list', { tasks: [{ id: 't1' }] })
      expect(made()).toEqual(['ssh', 'tasks'])
      expect([useSshStore().connections.map((c) => c.id), useTasksStore().tasks.map((t) => t.id)]).toEqual([['c1'], ['t1']])
    } finally {
      stopEventHub()
    }
  })

  it('the features of this tree handle the session and connection events', async () => {
    fakeCore()
    const { routeTable } = await import('../src/app/eventHub')
    const table = routeTable({} as any)
    for (const e of ['vesk:output', 'vesk:session-list', 'vesk:connection-stale', 'vesk:cluster-status', 'vesk:fs-list']) expect(table.has(e), e).toBe(true)
  })
})
