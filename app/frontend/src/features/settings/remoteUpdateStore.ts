// Where updates come from: the manifest base URL, channel, token and the
// background check, kept on this device and, while connected, shared with
// the daemon (which replicates them to its peers). Reports a manifest
// version newer than the running app.
import { defineStore } from 'pinia'
import { computed, ref, watch } from 'vue'
import { invoke } from '../../bridge'
import { errorText } from '../../lib/text'
import { useUpdateStore } from './updateStore'
import {
  MIN_INTERVAL_SECS,
  capitalFirst,
  compareManifestVersions,
  daemonSupportsRemoteUpdate,
  fromPushed,
  loadRemoteUpdateSettings,
  resolveManifestUrl,
  storeRemoteUpdateSettings,
  type RemoteUpdateSettings,
} from './updateLogic'

export interface AvailableManifest {
  manifest_url: string
  manifest_version: string
  manifest_build_date: string
  current_version: string
}

export const useRemoteUpdateStore = defineStore('remoteUpdate', () => {
  const settings = ref<RemoteUpdateSettings>(loadRemoteUpdateSettings(localStorage))
  const saving = ref(false)
  const lastError = ref<string | null>(null)
  const available = ref<AvailableManifest | null>(null)
  const latestManifest = ref<{ version: string; build_date: string } | null>(null)
  const lastCheckedAt = ref<number | null>(null)
  const hasUrl = computed(() => !!settings.value.manifest_url?.trim())
  const resolvedManifestUrl = computed(() => resolveManifestUrl(settings.value.manifest_url, settings.value.channel))
  let poll: ReturnType<typeof setInterval> | null = null

  watch(settings, (s) => storeRemoteUpdateSettings(localStorage, s), { deep: true })
  watch(resolvedManifestUrl, () => {
    latestManifest.value = null
    available.value = null
    lastCheckedAt.value = null
  })

  const keep = (e: unknown) => (lastError.value = capitalFirst(errorText(e)))

  async function syncFromDaemon() {
    try {
      await invoke('request_remote_update_settings')
    } catch (e) {
      keep(e)
    }
  }

  async function save(next: RemoteUpdateSettings, pushToDaemon: boolean) {
    settings.value = { ...next }
    if (!pushToDaemon) return
    saving.value = true
    try {
      await invoke('save_remote_update_settings', { settings: { ...next } })
    } catch (e) {
      keep(e)
      throw e
    } finally {
      saving.value = false
    }
  }

  async function checkNow(currentVersion: string): Promise<AvailableManifest | null> {
    const url = resolvedManifestUrl.value
    if (!url) return null
    lastError.value = null
    try {
      const m = await invoke<{ version: string; build_date: string }>('check_remote_manifest', {
        manifestUrl: url,
        token: settings.value.token || null,
      })
      lastCheckedAt.value = Date.now()
      latestManifest.value = { version: m.version, build_date: m.build_date }
      if (compareManifestVersions(m.version, currentVersion) > 0) {
        available.value = {
          manifest_url: url,
          manifest_version: m.version,
          manifest_build_date: m.build_date,
          current_version: currentVersion,
        }
        return available.value
      }
      return null
    } catch (e) {
      keep(e)
      throw e
    }
  }

  function stopClientPoll() {
    if (poll) clearInterval(poll)
    poll = null
  }

  function startClientPoll(currentVersion: string) {
    stopClientPoll()
    if (!settings.value.auto_check || !resolvedManifestUrl.value) return
    checkNow(currentVersion).catch(() => {})
    const every = Math.max(MIN_INTERVAL_SECS, settings.value.interval_secs) * 1000
    poll = setInterval(() => checkNow(currentVersion).catch(() => {}), every)
  }

  const dismissAvailable = () => (available.value = null)
  const manifestNewerThan = (version: string) =>
    !!latestManifest.value && compareManifestVersions(latestManifest.value.version, version) > 0

  function onSettings(p: { settings?: unknown }) {
    settings.value = fromPushed(p.settings)
  }

  function onAvailable(p: { manifest_url: string; manifest_version: string; manifest_build_date: string }) {
    latestManifest.value = { version: p.manifest_version, build_date: p.manifest_build_date }
    const current = useUpdateStore().currentVersion
    available.value =
      current && compareManifestVersions(p.manifest_version, current) > 0
        ? {
            manifest_url: p.manifest_url,
            manifest_version: p.manifest_version,
            manifest_build_date: p.manifest_build_date,
            current_version: current,
          }
        : null
  }

  return {
    settings, saving, lastError, available, latestManifest, lastCheckedAt, hasUrl, resolvedManifestUrl,
    daemonSupportsRemoteUpdate, syncFromDaemon, save, checkNow, startClientPoll, stopClientPoll, dismissAvailable,
    manifestNewerThan, onSettings, onAvailable,
  }
})
