// The model-provider store: whether the connected node has an OpenRouter key
// and where it comes from. The key is write-only: sent once, never received.
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '../../bridge'

export const SETTINGS_WAIT_MS = 12_000

export interface OpenRouterSettings {
  api_key_set: boolean
  api_key_source: 'config' | 'environment' | null
}

interface Pending {
  resolve: (s: OpenRouterSettings) => void
  reject: (e: Error) => void
  timer: ReturnType<typeof setTimeout>
}

export const useOpenRouterStore = defineStore('openRouter', () => {
  const settings = ref<OpenRouterSettings | null>(null)
  const loading = ref(false)
  const saving = ref(false)
  let pending: Pending | null = null

  function start(kind: 'load' | 'save', command: string, args: Record<string, unknown>): Promise<OpenRouterSettings> {
    if (pending) {
      clearTimeout(pending.timer)
      pending.reject(new Error('OpenRouter settings request was replaced'))
      pending = null
    }
    const flag = kind === 'load' ? loading : saving
    flag.value = true
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        pending = null
        loading.value = false
        saving.value = false
        reject(new Error(kind === 'load' ? 'Timed out loading OpenRouter settings' : 'Timed out saving OpenRouter settings'))
      }, SETTINGS_WAIT_MS)
      const mine: Pending = { resolve, reject, timer }
      pending = mine
      invoke(command, args).catch((e) => {
        if (pending === mine) {
          clearTimeout(timer)
          pending = null
        }
        flag.value = false
        reject(e instanceof Error ? e : new Error(String(e)))
      })
    })
  }

  const load = () => start('load', 'get_openrouter_settings', {})
  const save = (apiKey: string) => start('save', 'set_openrouter_settings', { apiKey })

  function onSettings(report: OpenRouterSettings) {
    settings.value = report
    loading.value = false
    saving.value = false
    if (pending) {
      clearTimeout(pending.timer)
      const p = pending
      pending = null
      p.resolve(report)
    }
  }

  return { settings, loading, saving, load, save, onSettings }
})
