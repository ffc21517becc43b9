// The last lines of the three logs the logs page shows: a cluster node's
// daemon log (answered later as `vesk:daemon-log`), this page's diagnostics
// ring and the app's own log file.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '../../bridge'
import { clearDiagnostics, readLines } from '../../lib/diagnostics'
import { errorText } from '../../lib/text'
import { toast } from '../../lib/toast'

export const DAEMON_LOG_WAIT_MS = 10_000
export const NO_DAEMON_ANSWER =
  '(no response from daemon - the daemon may need to be updated to support log viewing)'

export const useLogsStore = defineStore('logs', () => {
  const appLogLines = ref<string[]>([])
  const frontendLogLines = ref<string[]>([])
  const daemonLogLines = ref<string[]>([])
  const loadingApp = ref(false)
  const loadingFrontend = ref(false)
  const loadingDaemon = ref(false)

  async function fetchAppLog(limit?: number) {
    loadingApp.value = true
    try {
      appLogLines.value = await invoke<string[]>('read_app_log', { limit: limit ?? null })
    } catch (e) {
      console.error('[logs] read_app_log failed', e)
      appLogLines.value = [`Error loading app log: ${errorText(e)}`]
      toast.error(`Failed to load app log: ${errorText(e)}`)
    } finally {
      loadingApp.value = false
    }
  }

  function fetchFrontendLog(limit?: number) {
    loadingFrontend.value = true
    try {
      frontendLogLines.value = readLines(limit ?? 500)
    } catch (e) {
      console.error('[logs] reading the diagnostics failed', e)
      frontendLogLines.value = [`Error loading frontend diagnostics: ${errorText(e)}`]
      toast.error(`Failed to load frontend diagnostics: ${errorText(e)}`)
    } finally {
      loadingFrontend.value = false
    }
  }

  function clearFrontendLog() {
    clearDiagnostics()
    frontendLogLines.value = []
  }

  async function clearAppLog() {
    try {
      await invoke('clear_app_log')
      appLogLines.value = []
    } catch (e) {
      console.error('[logs] clear_app_log failed', e)
      toast.error(`Failed to clear app log: ${errorText(e)}`)
    }
  }

  async function fetchDaemonLog(limit?: number, nodeId?: string) {
    console.info('[logs] fetchDaemonLog', { limit, nodeId })
    loadingDaemon.value = true
    setTimeout(() => {
      if (!loadingDaemon.value) return
      loadingDaemon.value = false
      if (daemonLogLines.value.length === 0) daemonLogLines.value = [NO_DAEMON_ANSWER]
    }, DAEMON_LOG_WAIT_MS)
    try {
      await invoke('get_daemon_log', { lines: limit ?? null, nodeId: nodeId ?? null })
    } catch (e) {
      console.error('[logs] get_daemon_log failed', e)
      daemonLogLines.value = [`Error loading daemon log: ${errorText(e)}`]
      toast.error(`Failed to load daemon log: ${errorText(e)}`)
      loadingDaemon.value = false
    }
  }

  function handleDaemonLog(p: { lines?: string[] }) {
    daemonLogLines.value = p.lines ?? []
    loadingDaemon.value = false
  }

  return {
    appLogLines, frontendLogLines, daemonLogLines, loadingApp, loadingFrontend, loadingDaemon,
    fetchAppLog, fetchFrontendLog, clearFrontendLog, clearAppLog, fetchDaemonLog, handleDaemonLog,
  }
})
