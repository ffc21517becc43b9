// "Load from file": a private key's text read from a file picked on a node.
import { ref } from 'vue'
import { toast } from '../../lib/toast'
import { useFilesFsStore } from '../files/filesFs'

// `form` names the form the key goes to: a key read after that form was left
// for another (Back and another credential, the dialog opened again) is
// dropped, not put into the other one's secret and saved with it.
export function useKeyLoader(put: (text: string) => void, form: () => object) {
  const picking = ref(false)
  const loading = ref(false)
  async function load(path: string, nodeId: string | null) {
    const mine = form()
    loading.value = true
    const r = await useFilesFsStore().loadTextContent(nodeId ?? '', path)
    loading.value = false
    if (!r.ok) return toast.error(`Failed to read key: ${r.error}`)
    if (form() !== mine) return
    put(r.value.content)
    toast.success(`Loaded ${path.split('/').pop()}`)
  }
  return { picking, loading, load }
}
