// The file explorer's pure rules: the rows in the order they are shown,
// the words of its delete confirmation, and what a drop or a host path gives.
import type { FsEntry } from './projectFiles'

/** Root entries and, below each open folder, its listed children, depth first. */
export function visibleOrder(
  projectId: string,
  entriesOf: (projectId: string, path: string) => FsEntry[] | null,
  open: Set<string>,
): FsEntry[] {
  const out: FsEntry[] = []
  const walk = (path: string) => {
    for (const e of entriesOf(projectId, path) ?? []) {
      out.push(e)
      if (open.has(e.path)) walk(e.path)
    }
  }
  walk('')
  return out
}

export function explorerDeleteText(items: { name: string; folder: boolean }[]): { title: string; text: string } {
  if (items.length === 1) {
    const [e] = items
    return { title: `Delete ${e.name}?`, text: `"${e.name}"${e.folder ? ' and everything inside it will be permanently deleted.' : ' will be permanently deleted.'}` }
  }
  const folders = items.filter((i) => i.folder).length
  const text = folders
    ? `${items.length} entries will be permanently deleted, including ${folders} folder${folders === 1 ? '' : 's'} and everything inside.`
    : `${items.length} files will be permanently deleted.`
  return { title: `Delete ${items.length} items?`, text }
}

/** A drag that carries files from the desktop (not text or a link). */
export function carriesFiles(data: DataTransfer | null | undefined): boolean {
  return !!data && Array.from(data.types ?? []).includes('Files')
}

/** The name a host file keeps in the project: its last path component. */
export function hostFileName(hostPath: string): string {
  return hostPath.replace(/[\\/]+$/, '').split(/[\\/]/).pop() || 'file'
}
