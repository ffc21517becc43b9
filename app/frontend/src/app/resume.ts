// Notices every return of the page (visible, focused, online, or a jump of
// the wall clock after a suspend), checks the connection and brings the
// visible terminals up to date; on touch devices, sleeps after idling hidden.
import { ref, watch } from 'vue'
import { invoke } from '../bridge'
import { log } from '../lib/diagnostics'
import { isCoarsePointer } from '../lib/platform'
import { useConnectionStore } from '../features/connection/store'
import { useSessionsStore } from '../features/sessions/store'
import { useWorkspaceStore } from '../features/workspace/store'
import { useNotificationsStore } from '../features/notifications/store'
import { applyBackgroundNotify, clearBackgroundNotifications } from '../features/notifications/background'
import { isAttached } from '../terminal/entry'
import { recoverVisibleTerminals } from '../terminal/load'
import { requestSyncPush } from '../features/sync/request'
import { storePref } from '../lib/prefs'

export const LONG_RESUME_GAP_MS = 10_000
export const PROBE_TIMEOUT_MS = 2_000
export const WATCHDOG_MS = 3_000
export const JUMP_MS = 10_000
export const LIST_REFRESH_DELAY_MS = 4_000
const LIST_WAIT_MS = 5_000
export const SLEEP_ENABLED_KEY = 'vesk-battery-sleep-enabled'
export const SLEEP_MINUTES_KEY = 'vesk-battery-sleep-minutes'

export function readSleepMinutes(raw: string | null): number {
  const n = raw === null ? NaN : Number(raw)
  return Number.isFinite(n) ? Math.min(240, Math.max(1, Math.round(n))) : 15
}

function read(key: string) {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

export const sleepEnabled = ref(read(SLEEP_ENABLED_KEY) === null ? true : read(SLEEP_ENABLED_KEY) === 'true')
export const sleepMinutes = ref(readSleepMinutes(read(SLEEP_MINUTES_KEY)))
watch(sleepEnabled, (v) => (storePref(SLEEP_ENABLED_KEY, String(v)), requestSyncPush()))
watch(sleepMinutes, (v) => (storePref(SLEEP_MINUTES_KEY, String(v)), requestSyncPush()))
export const setSleepEnabled = (v: boolean) => (sleepEnabled.value = v)
export const setSleepMinutes = (v: number) => (sleepMinutes.value = readSleepMinutes(String(v)))

const L = 'connection'

// What a mobile shell may offer; every method is optional and the desktop has
// none of them.
interface NativeShell {
  startKeepAlive?: () => void
  stopKeepAlive?: () => void
  armIdleSleep?: (minutes: string) => void
  cancelIdleSleep?: () => void
}
const nativeShell = (): NativeShell | null => (window as unknown as { VeskAndroid?: NativeShell }).VeskAndroid ?? null

function setKeepAlive(on: boolean) {
  const shell = nativeShell()
  const call = on ? shell?.startKeepAlive : shell?.stopKeepAlive
  if (!call) return
  try {
    call.call(shell)
  } catch (e) {
    log.warn(L, 'keepalive bridge call failed', { on, error: String(e) })
  }
}

function refreshBackgroundNotify() {
  try {
    applyBackgroundNotify(useNotificationsStore().prefs.backgroundEnabled)
  } catch (e) {
    log.warn(L, 'background notification refresh failed', { error: String(e) })
  }
}

export function startResumeWatcher(): () => void {
  const conn = useConnectionStore()
  const sessions = useSessionsStore()
  const workspace = useWorkspaceStore()
  let hiddenAt: number | null = null
  let blurredAt: number | null = null
  let lastTick = Date.now()
  let recovering = false
  let sleepTimer: ReturnType<typeof setTimeout> | null = null
  let refreshTimer: ReturnType<typeof setTimeout> | null = null

  async function waitForList() {
    if (sessions.sessionListSynced) return
    await sessions.refreshSessions()
    await new Promise<void>((resolve) => {
      const stop = watch(() => sessions.sessionListSynced, (v) => v && (stop(), clearTimeout(t), resolve()))
      const t = setTimeout(() => (stop(), resolve()), LIST_WAIT_MS)
    })
  }

  async function recoverVisibleSessions() {
    if (recovering) return
    recovering = true
    const started = Date.now()
    try {
      log.info(L, 'recovering visible sessions after resume/connect', {
        current: sessions.currentSessionId, panes: workspace.paneSessionIds, synced: sessions.sessionListSynced,
      })
      if (sessions.sessionListSynced) {
        sessions.refreshSessions()
        if (refreshTimer) clearTimeout(refreshTimer)
        refreshTimer = setTimeout(() => {
          refreshTimer = null
          if (sessions.sessionListSynced && conn.connected) sessions.refreshSessions()
        }, LIST_REFRESH_DELAY_MS)
      } else {
        // Frames are told apart by the session's mode, so the list comes first.
        await waitForList()
      }
      const ids = [...new Set(workspace.paneSessionIds)].filter((id) => id !== sessions.currentSessionId)
      const visible = ids.filter(isAttached)
      const deferred = ids.filter((id) => !isAttached(id))
      if (isCoarsePointer()) for (const id of visible) await sessions.resumeOutput(id).catch(() => {})
      else await Promise.allSettled(visible.map((id) => sessions.resumeOutput(id)))
      await sessions.recoverCurrentSession()
      recoverVisibleTerminals()
      log.info(L, 'visible session recovery completed', { duration_ms: Date.now() - started, visible, deferred })
    } catch (e) {
      log.warn(L, 'visible session recovery failed', { error: String(e) })
    } finally {
      recovering = false
    }
  }

  async function resumeSignal(gap: number) {
    lastTick = Date.now()
    log.debug(L, 'handling resume signal', { connected: conn.connected, gap, reconnecting: conn.isReconnecting })
    if (!conn.connected) {
      log.info(L, 'resume triggered reconnect because socket is disconnected')
      conn.reconnectNow()
      return
    }
    if (gap > LONG_RESUME_GAP_MS) {
      log.info(L, 'probing websocket after long resume gap', { gap, timeout_ms: PROBE_TIMEOUT_MS })
      const alive = await invoke<boolean>('probe_connection', { timeoutMs: PROBE_TIMEOUT_MS }).catch(() => false)
      if (!alive) {
        log.warn(L, 'probe failed after resume gap, forcing reconnect')
        await invoke('disconnect').catch((e) => log.warn(L, 'socket teardown after failed probe failed', { error: String(e) }))
        conn.handleDisconnected('resumed from suspend', 'pong_timeout')
        return
      }
      log.info(L, 'probe succeeded after resume gap')
    }
    await recoverVisibleSessions()
  }

  function cancelIdleSleep() {
    const shell = nativeShell()
    if (shell?.cancelIdleSleep) {
      try {
        shell.cancelIdleSleep()
      } catch (e) {
        log.warn(L, 'native idle-sleep cancel failed', { error: String(e) })
      }
    }
    if (sleepTimer) clearTimeout(sleepTimer)
    sleepTimer = null
  }
  function sleepNow() {
    if (!conn.connected || conn.sleeping || document.visibilityState !== 'hidden') return
    log.info(L, 'battery saver: sleeping after background idle', { minutes: sleepMinutes.value })
    conn.sleepIdle()
  }
  function armIdleSleep() {
    cancelIdleSleep()
    if (!isCoarsePointer() || !sleepEnabled.value || !conn.connected || conn.sleeping) return
    const minutes = Math.max(1, sleepMinutes.value)
    const shell = nativeShell()
    if (shell?.armIdleSleep) {
      try {
        // The shell calls __veskSleepNow when the time is up.
        shell.armIdleSleep(String(minutes))
        return
      } catch (e) {
        log.warn(L, 'native idle-sleep arm failed', { error: String(e) })
      }
    }
    sleepTimer = setTimeout(sleepNow, minutes * 60_000)
  }
  function wake() {
    cancelIdleSleep()
    log.info(L, 'battery saver: waking from sleep on resume')
    conn.wake()
  }

  const onVisibility = () => {
    if (document.visibilityState === 'hidden') {
      hiddenAt = Date.now()
      log.debug(L, 'document hidden')
      armIdleSleep()
      return
    }
    cancelIdleSleep()
    const gap = hiddenAt ? Date.now() - hiddenAt : 0
    log.debug(L, 'document visible', { gap })
    clearBackgroundNotifications()
    if (conn.sleeping) wake()
    else resumeSignal(gap)
  }
  const onFocus = () => {
    cancelIdleSleep()
    const gap = blurredAt ? Date.now() - blurredAt : 0
    log.debug(L, 'window focused', { gap })
    if (conn.sleeping) wake()
    else resumeSignal(gap)
  }
  const onBlur = () => {
    blurredAt = Date.now()
    log.debug(L, 'window blurred')
  }
  const onOnline = () => {
    log.info(L, 'browser reported online')
    if (!conn.connected) conn.reconnectNow()
  }
  document.addEventListener('visibilitychange', onVisibility)
  window.addEventListener('focus', onFocus)
  window.addEventListener('blur', onBlur)
  window.addEventListener('online', onOnline)
  ;(window as unknown as { __veskSleepNow?: () => void }).__veskSleepNow = sleepNow
  const watchdog = setInterval(() => {
    const now = Date.now()
    const gap = now - lastTick
    lastTick = now
    if (gap >= JUMP_MS) {
      log.info(L, 'suspend watchdog detected wall-clock jump', { gap })
      resumeSignal(gap)
    }
  }, WATCHDOG_MS)
  const stopConnected = watch(
    () => conn.connected,
    (now, before) => {
      log.info(L, 'connected flag changed', { connected: now, previous: before })
      setKeepAlive(now)
      if (!now) return
      refreshBackgroundNotify()
      if (document.visibilityState === 'hidden') armIdleSleep()
      sessions.clearError()
      recoverVisibleSessions()
    },
  )
  const stopSetting = watch(sleepEnabled, (on) => !on && cancelIdleSleep())
  refreshBackgroundNotify()
  clearBackgroundNotifications()

  return () => {
    document.removeEventListener('visibilitychange', onVisibility)
    window.removeEventListener('focus', onFocus)
    window.removeEventListener('blur', onBlur)
    window.removeEventListener('online', onOnline)
    clearInterval(watchdog)
    cancelIdleSleep()
    setKeepAlive(false)
    delete (window as unknown as { __veskSleepNow?: () => void }).__veskSleepNow
    if (refreshTimer) clearTimeout(refreshTimer)
    stopConnected()
    stopSetting()
  }
}
