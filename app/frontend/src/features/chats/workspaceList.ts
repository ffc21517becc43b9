// The chat workspaces of the connected node as the chats tree and the
// Projects page list them: the chats grouped with the folders under
// `vesk-chats`, and the deletion of a whole workspace.
import { computed, ref } from 'vue'
import { useConnectionStore } from '../connection/store'
import { useFilesFsStore } from '../files/filesFs'
import { errorText } from '../../lib/text'
import { toast } from '../../lib/toast'
import { useChatsStore } from './store'
import { groupChats, type WorkspaceGroup } from './tree'
import { isAutoNamed, listChatFolders } from './workspaces'

export function useChatWorkspaces() {
  const chats = useChatsStore()
  const conn = useConnectionStore()
  const folders = ref<string[]>([])
  const groups = computed(() => groupChats(chats.chats, folders.value, isAutoNamed))

  /** Lists the folders again; a failure leaves none and is returned as its text. */
  async function listFolders(): Promise<string | null> {
    try {
      folders.value = (await listChatFolders((p) => conn.listDirectory(p))).folders
      return null
    } catch (e) {
      folders.value = []
      return errorText(e)
    }
  }

  // A workspace goes chat by chat, then its folder; the first failure stops it.
  async function deleteWorkspace(g: WorkspaceGroup) {
    try {
      for (const c of g.chats) await chats.deleteChat(c.id)
      const r = await useFilesFsStore().deleteEntry('', g.dir)
      if (!r.ok) throw new Error(r.error || 'delete failed')
      toast.success(`Workspace "${g.label}" deleted`)
    } catch (e) {
      toast.error(`Failed to delete workspace: ${errorText(e)}`)
    }
  }

  return { folders, groups, listFolders, deleteWorkspace }
}
