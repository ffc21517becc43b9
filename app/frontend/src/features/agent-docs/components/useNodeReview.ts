// What both review dialogs share: the choice among the scope's online
// nodes, a fresh look whenever the dialog opens or the node changes, and
// the toast of an applied merge.
import { computed, ref, watch, type Ref } from 'vue'
import { toast } from '../../../lib/toast'
import type { NodeRow } from '../rollout'

// `look` asks `stale()` after its answer: true when another look began since
// (another node chosen, the dialog opened again), whose answer is the one shown.
export function useNodeReview(open: Ref<boolean>, rows: () => NodeRow[], look: (row: NodeRow, stale: () => boolean) => Promise<void>, reset: () => void) {
  const nodeKey = ref('')
  const loading = ref(false)
  const online = computed(() => rows().filter((r) => r.online))
  const row = computed(() => online.value.find((r) => r.key === nodeKey.value) ?? online.value[0])

  let looks = 0
  async function refresh() {
    if (!row.value) return
    const mine = ++looks
    loading.value = true
    try {
      await look(row.value, () => mine !== looks)
    } finally {
      if (mine === looks) loading.value = false
    }
  }
  watch(open, (o) => {
    if (!o) return
    if (!online.value.length) {
      open.value = false
      return toast.error('No online node is available for this scope')
    }
    nodeKey.value = online.value[0].key
    reset()
    refresh()
  })
  // The files shown are the node's they were read from: saving them while
  // another node's are read would save them as that node's.
  watch(nodeKey, (now, before) => {
    if (!open.value || !before || now === before) return
    reset()
    refresh()
  })
  return { nodeKey, loading, online, refresh }
}

export function mergedToast(conflicts: number) {
  toast.success(conflicts ? `Applied with ${conflicts} conflict(s) - resolve the markers before saving` : 'Applied the merged preview to the draft')
}
