// What the attach picker's items become as chat attachments.
import type { PickedItem } from '../../components/pickers'
import { fsJoin } from '../files/filesFs'
import type { AttachmentItem } from './store'

/** The connected node goes as no node: the chat runs there. */
export function attachmentItems(picked: PickedItem[], connectedNodeId: string | null): AttachmentItem[] {
  return picked.map((p) => ({
    node_id: p.nodeId && p.nodeId !== connectedNodeId ? p.nodeId : null,
    node_label: p.nodeLabel,
    path: p.path,
    kind: p.kind,
  }))
}

/** A vault note (a path inside the vault) linked to a notes chat working in the vault folder. */
export function noteAttachment(chatFolder: string, note: string): AttachmentItem {
  return { node_id: null, node_label: 'Notes vault', path: fsJoin(chatFolder, note.replace(/^\/+/, '')), kind: 'file' }
}
