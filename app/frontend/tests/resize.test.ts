import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, freshPinia } from './helpers'
import { requestResize, flushPendingOnDetach, RESIZE_COALESCE_MS } from '../src/terminal/resize'
import { useSessionsStore } from '../src/features/sessions/store'
import type { TerminalEntry } from '../src/terminal/entry'

function entry(): TerminalEntry {
  return {
    sessionId: 's', resizeEnabled: true, pendingResize: null, ptyThrottleTimer: null, resizeInFlight: null,
    lastSentCols: 80, lastSentRows: 24, lastAppliedCols: 80, lastAppliedRows: 24, disposed: false,
  } as unknown as TerminalEntry
}

beforeEach(() => {
  freshPinia()
  vi.useFakeTimers()
})
afterEach(() => vi.useRealTimers())

describe('ordered PTY resizes', () => {
  it('a drag sends one request per quiet period and never two unacknowledged', async () => {
    const core = fakeCore()
    const sessions = useSessionsStore()
    const e = entry()
    for (let cols = 81; cols <= 90; cols++) {
      requestResize(e, cols, 30)
      await vi.advanceTimersByTimeAsync(50)
    }
    await vi.advanceTimersByTimeAsync(RESIZE_COALESCE_MS)
    const sent = () => core.named('resize_pty').map((c) => [c.args.cols, c.args.rows])
    expect(sent()).toEqual([[90, 30]])
    requestResize(e, 100, 30)
    await vi.advanceTimersByTimeAsync(RESIZE_COALESCE_MS)
    requestResize(e, 110, 31)
    await vi.advanceTimersByTimeAsync(RESIZE_COALESCE_MS)
    expect(sent()).toEqual([[90, 30]])
    sessions.handlePtyResizeResult({ request_id: core.named('resize_pty')[0].args.requestId, status: 'applied' })
    await vi.advanceTimersByTimeAsync(0)
    expect(sent()).toEqual([[90, 30], [110, 31]])
  })

  it('a refused resize lets the same size be asked again', async () => {
    const core = fakeCore()
    const sessions = useSessionsStore()
    const e = entry()
    requestResize(e, 100, 40, true)
    sessions.handlePtyResizeResult({ request_id: core.named('resize_pty')[0].args.requestId, status: 'not_owner', message: 'not the owner' })
    await vi.advanceTimersByTimeAsync(0)
    expect(e.lastSentCols).toBe(80)
    requestResize(e, 100, 40)
    await vi.advanceTimersByTimeAsync(RESIZE_COALESCE_MS)
    expect(core.named('resize_pty')).toHaveLength(2)
  })

  it('a resize without an answer is given up after 12 s and the newest size follows', async () => {
    const core = fakeCore()
    const e = entry()
    requestResize(e, 100, 40, true)
    requestResize(e, 120, 50)
    await vi.advanceTimersByTimeAsync(12_000)
    expect(core.named('resize_pty').map((c) => c.args.cols)).toEqual([100, 120])
  })

  it('parking with a size pending sends it at once; with one in flight drops it', async () => {
    const core = fakeCore()
    const e = entry()
    requestResize(e, 100, 40)
    flushPendingOnDetach(e)
    expect(core.named('resize_pty')).toHaveLength(1)
    requestResize(e, 130, 40)
    flushPendingOnDetach(e)
    expect(e.pendingResize).toBeNull()
    expect(core.named('resize_pty')).toHaveLength(1)
  })

  it('a viewer without the claim never sends a resize', async () => {
    const core = fakeCore()
    const e = entry()
    e.resizeEnabled = false
    requestResize(e, 100, 40, true)
    await vi.advanceTimersByTimeAsync(RESIZE_COALESCE_MS)
    expect(core.named('resize_pty')).toHaveLength(0)
  })
})
