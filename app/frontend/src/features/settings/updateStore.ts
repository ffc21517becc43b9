// The update store: the running app's version, a newer build of it offered
// by the connected daemon (downloaded over the daemon's HTTP service, or
// pushed over a relay tunnel), and the two manifest paths (this app, and the
// local daemon with the command-line program). The app core does the work;
// this store sequences it and keeps one state for the page.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { invoke } from '../../bridge'
import { errorText } from '../../lib/text'
import {
  RateMeter,
  buildDatesDiffer,
  capitalFirst,
  compareArtifactVersions,
  downloadStats as statsOf,
} from './updateLogic'

export const CHECK_WAIT_MS = 8000
export const AUTO_CHECK_MS = 1_800_000
export const TUNNEL_DOWNLOAD_MS = 900_000
export const AUTO_DOWNLOAD_KEY = 'vesk.update.autoDownload.v1'

export interface ClientArtifactInfo {
  kind: string
  platform: string
  version: string
  sha256: string
  size: number
  build_date: string
  filename: string
}

export type UpdateState = 'idle' | 'checking' | 'downloading' | 'installing' | 'ready' | 'error'

interface ConnectionInfo {
  address: string
  token: string
  use_tls: boolean
  http_base: string | null
}

const fault = (e: unknown) => (e instanceof Error ? e : new Error(errorText(e)))

export const useUpdateStore = defineStore('update', () => {
  const currentVersion = ref('')
  const currentBuildDate = ref('')
  const currentPlatform = ref<string | null>(null)
  const expectedKind = ref('app_installer')
  const availableUpdate = ref<ClientArtifactInfo | null>(null)
  const stagedPath = ref<string | null>(null)
  const state = ref<UpdateState>('idle')
  const error = ref<string | null>(null)
  const lastCheckedAt = ref<number | null>(null)
  const downloadProgress = ref<{ offset: number; total: number } | null>(null)
  const rate = ref<number | null>(null)
  const autoDownload = ref(readAutoDownload())
  const hasUpdate = computed(() => !!availableUpdate.value)
  const downloadStats = computed(() => statsOf(downloadProgress.value, rate.value))

  const meter = new RateMeter()
  let pendingCheck: { settle: () => void; timer: ReturnType<typeof setTimeout> } | null = null
  let tunnel: { resolve: () => void; reject: (e: Error) => void } | null = null
  let interval: ReturnType<typeof setInterval> | null = null

  function readAutoDownload(): boolean {
    try {
      return localStorage.getItem(AUTO_DOWNLOAD_KEY) === '1'
    } catch {
      return false
    }
  }

  function fail(e: unknown) {
    state.value = 'error'
    error.value = capitalFirst(errorText(e))
  }

  function resetProgress() {
    downloadProgress.value = null
    rate.value = null
    meter.reset()
  }

  const busy = () => state.value === 'downloading' || state.value === 'installing'

  async function init() {
    if (currentVersion.value) return
    const [version, buildDate, platform, kind] = await Promise.all([
      invoke<string>('get_app_version').catch(() => ''),
      invoke<string>('get_app_build_date').catch(() => ''),
      invoke<string | null>('get_app_platform').catch(() => null),
      invoke<string>('get_app_artifact_kind').catch(() => 'app_installer'),
    ])
    currentVersion.value = version ?? ''
    currentBuildDate.value = buildDate ?? ''
    currentPlatform.value = platform ?? null
    expectedKind.value = kind || 'app_installer'
  }

  function settleCheck() {
    if (!pendingCheck) return
    clearTimeout(pendingCheck.timer)
    const p = pendingCheck
    pendingCheck = null
    p.settle()
  }

  async function checkNow() {
    if (busy()) return
    settleCheck()
    state.value = 'checking'
    error.value = null
    const settled = new Promise<void>((resolve) => {
      pendingCheck = { settle: resolve, timer: setTimeout(() => settleCheck(), CHECK_WAIT_MS) }
    })
    try {
      await invoke('request_client_artifact_list')
    } catch (e) {
      fail(e)
      settleCheck()
      return
    }
    await settled
    if (state.value === 'checking') state.value = availableUpdate.value ? 'ready' : 'idle'
  }

  function startAutoCheck() {
    if (interval) clearInterval(interval)
    void checkNow()
    interval = setInterval(() => void checkNow(), AUTO_CHECK_MS)
  }

  function stopAutoCheck() {
    if (interval) clearInterval(interval)
    interval = null
    settleCheck()
    tunnel?.reject(new Error('disconnected during download'))
    availableUpdate.value = null
    stagedPath.value = null
    error.value = null
    state.value = 'idle'
    resetProgress()
  }

  function onArtifactList(payload: { entries?: ClientArtifactInfo[] }) {
    lastCheckedAt.value = Date.now()
    settleCheck()
    if (!currentPlatform.value) {
      state.value = 'idle'
      return
    }
    const entry = (payload.entries ?? []).find(
      (e) => e.kind === expectedKind.value && e.platform === currentPlatform.value,
    )
    const newer =
      !!entry &&
      (compareArtifactVersions(entry.version, currentVersion.value) > 0 ||
        (entry.kind === 'android_apk' &&
          compareArtifactVersions(entry.version, currentVersion.value) === 0 &&
          buildDatesDiffer(entry.build_date, currentBuildDate.value)))
    if (!entry || !newer) {
      availableUpdate.value = null
      stagedPath.value = null
      if (!busy()) state.value = 'idle'
      return
    }
    availableUpdate.value = entry
    if (!busy()) state.value = 'ready'
    void stagingCheck(entry)
  }

  async function stagingCheck(artifact: ClientArtifactInfo) {
    if (busy()) return
    try {
      const path = await invoke<string | null>('staged_artifact_path', {
        filename: artifact.filename,
        expectedSha256: artifact.sha256,
      })
      if (path) {
        stagedPath.value = path
        state.value = 'ready'
        return
      }
    } catch {
      // not staged
    }
    stagedPath.value = null
    if (autoDownload.value && availableUpdate.value?.sha256 === artifact.sha256) {
      downloadAndStage().catch(() => {})
    }
  }

  async function downloadAndStage(): Promise<ClientArtifactInfo> {
    const artifact = availableUpdate.value
    if (!artifact) throw new Error('no update available')
    state.value = 'downloading'
    error.value = null
    stagedPath.value = null
    resetProgress()
    try {
      const info = await invoke<ConnectionInfo | null>('get_active_connection_info').catch(() => null)
      if (!info) throw new Error('not connected to daemon')
      if (info.http_base) {
        stagedPath.value = await invoke<string>('download_client_artifact_http', {
          baseUrl: info.http_base,
          token: info.token,
          kind: artifact.kind,
          platform: artifact.platform,
          expectedSha256: artifact.sha256,
          filename: artifact.filename,
        })
      } else {
        await overTunnel(artifact)
      }
      state.value = 'ready'
      error.value = null
      resetProgress()
      return artifact
    } catch (e) {
      fail(e)
      throw fault(e)
    }
  }

  function overTunnel(artifact: ClientArtifactInfo): Promise<void> {
    return new Promise<void>((resolve, reject) => {
      const timer = setTimeout(() => mine.reject(new Error('timed out streaming the update over the tunnel')), TUNNEL_DOWNLOAD_MS)
      const done = () => {
        clearTimeout(timer)
        if (tunnel === mine) tunnel = null
      }
      const mine = {
        resolve: () => (done(), resolve()),
        reject: (e: Error) => (done(), reject(e)),
      }
      tunnel = mine
      invoke('download_client_artifact_ws', { kind: artifact.kind, platform: artifact.platform }).catch((e) =>
        mine.reject(fault(e)),
      )
    })
  }

  async function onArtifact(p: { path?: string; data_b64?: string; sha256: string; filename: string }) {
    try {
      const path =
        p.path ??
        (await invoke<string>('save_client_artifact', { dataB64: p.data_b64, sha256: p.sha256, filename: p.filename }))
      stagedPath.value = path
      state.value = 'ready'
      error.value = null
      resetProgress()
      if (availableUpdate.value) tunnel?.resolve()
    } catch (e) {
      stagedPath.value = null
      fail(e)
      tunnel?.reject(fault(e))
    }
  }

  function onArtifactError(p: { message: string }) {
    tunnel?.reject(new Error(p.message))
    fail(p.message)
  }

  function onProgress(p: { offset: number; total_size: number }) {
    downloadProgress.value = { offset: p.offset, total: p.total_size }
    meter.add(Date.now(), p.offset)
    rate.value = meter.bps
  }

  async function install(path: string) {
    state.value = 'installing'
    try {
      if (expectedKind.value === 'android_apk') {
        const bridge = (window as any).VeskAndroid
        if (!bridge?.installApk) throw new Error('Android install bridge unavailable - relaunch the app and retry.')
        const answer = String(await bridge.installApk(path))
        if (answer !== 'ok') throw new Error(answer.replace(/^error:\s*/i, ''))
        state.value = 'ready'
        error.value = null
      } else {
        await invoke('apply_client_update', { path })
      }
    } catch (e) {
      const text = errorText(e)
      const manual = /^android-manual-install:/i.exec(text)
      if (manual) {
        state.value = 'ready'
        error.value = `Tap to install manually: ${text.slice(manual[0].length)}`
      } else fail(text)
    }
  }

  async function installNow() {
    if (!availableUpdate.value) return
    if (!stagedPath.value) await downloadAndStage()
    if (stagedPath.value) await install(stagedPath.value)
  }

  function dismiss() {
    availableUpdate.value = null
    stagedPath.value = null
    state.value = 'idle'
  }

  function setAutoDownload(on: boolean) {
    autoDownload.value = on
    try {
      localStorage.setItem(AUTO_DOWNLOAD_KEY, on ? '1' : '0')
    } catch {
      // kept for this page only
    }
    if (on && state.value === 'ready' && availableUpdate.value && !stagedPath.value) downloadAndStage().catch(() => {})
  }

  async function updateAppFromUrl(manifestUrl: string, token: string | null) {
    state.value = 'downloading'
    error.value = null
    stagedPath.value = null
    resetProgress()
    let path: string
    try {
      path = await invoke<string>('update_app_from_url', { manifestUrl, token: token || null })
    } catch (e) {
      fail(e)
      return
    }
    stagedPath.value = path
    await install(path)
  }

  const updateLocalDaemonFromUrl = (manifestUrl: string, token: string | null) =>
    invoke('update_local_daemon_from_url', { manifestUrl, token: token || null })

  const updateDaemonFromUrl = (manifestUrl: string, token: string | null) =>
    invoke('daemon_update_from_url', { manifestUrl, token: token || null, refreshArtifacts: false })

  return {
    currentVersion, currentBuildDate, currentPlatform, expectedKind, availableUpdate, stagedPath, state, error,
    lastCheckedAt, downloadProgress, downloadStats, autoDownload, hasUpdate,
    init, checkNow, startAutoCheck, stopAutoCheck, downloadAndStage, installNow, dismiss, setAutoDownload,
    updateAppFromUrl, updateLocalDaemonFromUrl, updateDaemonFromUrl,
    onArtifactList, onArtifact, onArtifactError, onProgress,
  }
})
