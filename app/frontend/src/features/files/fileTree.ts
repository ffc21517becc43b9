// What every row of the file explorer's tree shares: the explorer's view
// state and what a row's actions do. The explorer owns it; each row hands
// the same object on to its children.
import type { FsEntry } from './projectFiles'

export interface FileTree {
  projectId: string
  open: Set<string>
  /** The folder or file last clicked. */
  selected: string
  checked: Set<string>
  /** How many entries an action on this row applies to. */
  targets: (e: FsEntry) => number
  canPaste: boolean
  /** Files may go to the system clipboard (the desktop app). */
  canCopyToHost: boolean
  /** The folder a drag of files would drop into, if any. */
  dropTarget: string | null
  toggle: (e: FsEntry) => void
  select: (e: FsEntry, how: 'range' | 'toggle') => void
  rename: (e: FsEntry) => void
  remove: (e: FsEntry) => void
  download: (e: FsEntry) => void
  copy: (e: FsEntry) => void
  cut: (e: FsEntry) => void
  paste: (e: FsEntry) => void
  newFile: (e: FsEntry) => void
  newFolder: (e: FsEntry) => void
  upload: (e: FsEntry) => void
  copyToHost: (e: FsEntry) => void
  dragFiles: (ev: DragEvent, e: FsEntry) => void
  dropFiles: (ev: DragEvent, e: FsEntry) => void
}
