// "Load from file": a private key's text read from a file picked on a node.
import { ref } from 'vue'
import { toast } from '../../lib/toast'
import { useFilesFsStore } from '../../stores/filesFs'

export function useKeyLoader(put: (text: string) => void) {
  const picking = ref(false)
  const loading = ref(false)
  async function load(path: string, nodeId: string | null) {
    loading.value = true
    const r = await useFilesFsStore().loadTextContent(nodeId ?? '', path)
    loading.value = false
    if (!r.ok) return toast.error(`Failed to read key: ${r.error}`)
    put(r.value.content)
    toast.success(`Loaded ${path.split('/').pop()}`)
  }
  return { picking, loading, load }
}
