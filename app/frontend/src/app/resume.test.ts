import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, freshPinia } from '../../tests/helpers'
import { setSleepEnabled, setSleepMinutes, startResumeWatcher } from './resume'
import { useConnectionStore } from '../features/connection/store'

let visibility: 'visible' | 'hidden' = 'visible'
let touchPoints = 0

function setVisibility(v: 'visible' | 'hidden') {
  visibility = v
  document.dispatchEvent(new Event('visibilitychange'))
}

beforeEach(() => {
  freshPinia()
  vi.useFakeTimers()
  visibility = 'visible'
  touchPoints = 0
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => visibility })
  Object.defineProperty(navigator, 'maxTouchPoints', { configurable: true, get: () => touchPoints })
  setSleepEnabled(true)
  setSleepMinutes(15)
})
afterEach(() => {
  delete (window as any).VeskAndroid
  vi.useRealTimers()
})

describe('resume watcher', () => {
  async function connected() {
    const core = fakeCore({ connect: () => ({ address: 'a:1', daemon_version: '1', platform: 'p', cluster_token: null, effective_token: null, connection_id: 'c' }), probe_connection: () => false })
    const conn = useConnectionStore()
    const p = conn.connect(['a:1'], 'tok')
    await vi.advanceTimersByTimeAsync(750)
    await p
    return { core, conn }
  }

  it('a short absence goes straight to recovery; a long one probes first and reconnects when the probe fails', async () => {
    const { core, conn } = await connected()
    const stop = startResumeWatcher()
    setVisibility('hidden')
    await vi.advanceTimersByTimeAsync(8_000)
    setVisibility('visible')
    await vi.advanceTimersByTimeAsync(0)
    expect(core.named('probe_connection')).toHaveLength(0)
    setVisibility('hidden')
    await vi.advanceTimersByTimeAsync(12_000)
    setVisibility('visible')
    await vi.advanceTimersByTimeAsync(0)
    expect(core.named('probe_connection')).toEqual([{ cmd: 'probe_connection', args: { timeoutMs: 2000 } }])
    expect(conn.connected).toBe(false)
    expect(conn.isReconnecting).toBe(true)
    expect(conn.reconnectAttempt).toBe(1)
    stop()
  })

  it('on a touch device the native shell is asked to sleep after the set minutes, and showing the page wakes it', async () => {
    touchPoints = 5
    const shell = { startKeepAlive: vi.fn(), stopKeepAlive: vi.fn(), armIdleSleep: vi.fn(), cancelIdleSleep: vi.fn() }
    ;(window as any).VeskAndroid = shell
    const stop = startResumeWatcher()
    const { core, conn } = await connected()
    expect(shell.startKeepAlive).toHaveBeenCalledTimes(1)
    setVisibility('hidden')
    expect(shell.armIdleSleep).toHaveBeenCalledWith('15')
    ;(window as any).__veskSleepNow()
    await vi.advanceTimersByTimeAsync(0)
    expect(conn.sleeping).toBe(true)
    expect(core.named('disconnect')).toHaveLength(1)
    expect(shell.stopKeepAlive).toHaveBeenCalled()
    setVisibility('visible')
    expect(shell.cancelIdleSleep).toHaveBeenCalled()
    expect(conn.sleeping).toBe(false)
    await vi.advanceTimersByTimeAsync(750)
    expect(conn.connected).toBe(true)
    stop()
    expect((window as any).__veskSleepNow).toBeUndefined()
  })

  it('a shell whose arm call fails falls back to the page timer', async () => {
    touchPoints = 5
    ;(window as any).VeskAndroid = { armIdleSleep: () => { throw new Error('gone') } }
    const stop = startResumeWatcher()
    const { conn } = await connected()
    setVisibility('hidden')
    await vi.advanceTimersByTimeAsync(15 * 60_000 - 1)
    expect(conn.sleeping).toBe(false)
    await vi.advanceTimersByTimeAsync(1)
    expect(conn.sleeping).toBe(true)
    stop()
  })

  it('a desktop without touch points never sleeps, and a timer that fires while visible does nothing', async () => {
    const stop = startResumeWatcher()
    const { conn } = await connected()
    setVisibility('hidden')
    await vi.advanceTimersByTimeAsync(16 * 60_000)
    expect(conn.sleeping).toBe(false)
    setVisibility('visible')
    ;(window as any).__veskSleepNow()
    expect(conn.sleeping).toBe(false)
    stop()
  })
})
