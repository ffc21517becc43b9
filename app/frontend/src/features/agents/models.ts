// The model lists that daemons report, per provider (`list_agent_models`,
// answered by `vesk:agent-model-list`).
import { defineStore } from 'pinia'
import { ref } from 'vue'
import { invoke } from '../../bridge'
import { fromWireProvider, toWireProvider, type ModelRecord } from './providers'

export const useAgentModelsStore = defineStore('agentModels', () => {
  const byProvider = ref<Record<string, ModelRecord[]>>({})
  const received = ref(false)
  const loading = ref(false)
  async function refreshModels(provider: string | null, refresh = false) {
    loading.value = true
    try {
      await invoke('list_agent_models', { provider: provider ? toWireProvider(provider) : null, refresh })
    } catch {
      loading.value = false
    }
  }
  function handleAgentModelList(p: { provider?: string | null; models: (ModelRecord & { provider: string })[] }) {
    const models = (p.models ?? []).map((m) => ({ ...m, provider: fromWireProvider(m.provider ?? p.provider ?? '') }))
    if (p.provider) byProvider.value = { ...byProvider.value, [fromWireProvider(p.provider)]: models }
    else {
      const all: Record<string, ModelRecord[]> = {}
      for (const m of models) (all[m.provider] ??= []).push(m)
      byProvider.value = all
    }
    received.value = true
    loading.value = false
  }
  return { byProvider, received, loading, refreshModels, handleAgentModelList }
})
