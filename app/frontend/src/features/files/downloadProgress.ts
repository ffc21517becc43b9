// The download progress toast: the loading toast of a download shows how far
// the app core got with that source path.
import { listen } from '../../bridge'
import { formatBytes } from '../../lib/text'
import { toast } from '../../lib/toast'

export function progressText(fileName: string, received: number, total: number): string {
  return `Downloading ${fileName}… ${total > 0 ? `${Math.round((received / total) * 100)}%` : formatBytes(received)}`
}

/** Follows the progress of `srcPath` in the loading toast `toastId`; returns the stop. */
export function followDownload(srcPath: string, fileName: string, toastId: string | number): () => void {
  return listen('vesk:fs-download-progress', (p: any) => {
    if (p?.path === srcPath) toast.loading(progressText(fileName, Number(p.received) || 0, Number(p.total) || 0), { id: toastId })
  })
}

/** A download with its loading toast: progress, then `done(saved path)` or the failure; null from `run` is a cancel. */
export async function downloadWithToast(srcPath: string, fileName: string, run: () => Promise<string | null>,
  done: (saved: string) => string = (saved) => `Saved to ${saved}`): Promise<void> {
  const id = toast.loading(`Downloading ${fileName}…`)
  const stop = followDownload(srcPath, fileName, id)
  try {
    const saved = await run()
    if (saved === null) toast.dismiss(id)
    else toast.success(done(saved), { id })
  } catch (e) {
    toast.error(`Download failed: ${(e instanceof Error ? e.message : String(e)) || 'unknown error'}`, { id })
  } finally {
    stop()
  }
}
