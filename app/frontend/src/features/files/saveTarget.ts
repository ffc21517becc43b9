// Where a downloaded file goes, decided in one place for every platform:
// the Android shell's own picker, a browser's save-file picker or a link
// download, the shell's download folder on phones, the save dialog on the
// desktop. The project files, the Files page and the notes all save here.
import { invoke } from '../../bridge'
import { inShell, isMobile } from '../../lib/platform'
import { capitalise, errorText } from '../../lib/text'

export type SaveTarget =
  | { kind: 'android-uri'; uri: string }
  | { kind: 'web-file'; handle: WebFileHandle }
  | { kind: 'web-anchor' }
  | { kind: 'downloads' }
  | { kind: 'path'; path: string }
  | { kind: 'cancelled' }

export type DownloadResult = { ok: true; path: string } | { ok: false; cancelled: true } | { ok: false; error: string }

interface WebFileHandle {
  name: string
  createWritable(): Promise<{ write(data: Blob): Promise<void>; close(): Promise<void> }>
}
interface AndroidBridge {
  pickSaveLocation?: (requestId: string, fileName: string) => string | void
  saveToUri?: (hostPath: string, uri: string) => string
  saveToDownloads?: (hostPath: string, fileName: string) => string
}
type SaveWindow = Window & {
  VeskAndroid?: AndroidBridge
  showSaveFilePicker?: (o: { suggestedName: string }) => Promise<WebFileHandle>
  __veskOnSaveLocationPicked?: (requestId: string, uri: string) => void
}
const win = () => window as SaveWindow

// Android picks answered later through the page's global callback.
const androidWaiters = new Map<string, (uri: string) => void>()
function installAndroidCallback() {
  win().__veskOnSaveLocationPicked = (requestId, uri) => {
    const w = androidWaiters.get(requestId)
    androidWaiters.delete(requestId)
    w?.(uri ?? '')
  }
}

export async function pickSaveTarget(fileName: string): Promise<SaveTarget> {
  const android = win().VeskAndroid
  if (android?.pickSaveLocation && android.saveToUri) {
    installAndroidCallback()
    const requestId = crypto.randomUUID()
    const picked = new Promise<string>((resolve) => androidWaiters.set(requestId, resolve))
    const r = android.pickSaveLocation(requestId, fileName)
    if (typeof r === 'string' && r.startsWith('error:')) {
      androidWaiters.delete(requestId)
      throw new Error(r.slice('error:'.length).trimStart())
    }
    const uri = await picked
    return uri ? { kind: 'android-uri', uri } : { kind: 'cancelled' }
  }
  if (!inShell()) {
    const show = win().showSaveFilePicker
    if (!show) return { kind: 'web-anchor' }
    try {
      return { kind: 'web-file', handle: await show.call(window, { suggestedName: fileName }) }
    } catch (e) {
      return (e as { name?: string })?.name === 'AbortError' ? { kind: 'cancelled' } : { kind: 'web-anchor' }
    }
  }
  if (isMobile()) return { kind: 'downloads' }
  const path = await invoke<string | null>('plugin:dialog|save', { options: { defaultPath: fileName } })
  return path ? { kind: 'path', path } : { kind: 'cancelled' }
}

function blobOf(dataBase64: string, mime: string): Blob {
  const raw = atob(dataBase64)
  const bytes = new Uint8Array(raw.length)
  for (let i = 0; i < raw.length; i++) bytes[i] = raw.charCodeAt(i)
  return new Blob([bytes], { type: mime || 'application/octet-stream' })
}

/** Writes bytes the page holds to a browser target. */
export async function writeBrowserTarget(target: SaveTarget, fileName: string, dataBase64: string, mime?: string): Promise<DownloadResult> {
  const blob = blobOf(dataBase64, mime || 'application/octet-stream')
  try {
    if (target.kind === 'web-file') {
      const out = await target.handle.createWritable()
      await out.write(blob)
      await out.close()
      return { ok: true, path: target.handle.name }
    }
    const url = URL.createObjectURL(blob)
    const a = document.createElement('a')
    a.href = url
    a.download = fileName
    a.style.display = 'none'
    document.body.appendChild(a)
    a.click()
    a.remove()
    URL.revokeObjectURL(url)
    return { ok: true, path: fileName }
  } catch (e) {
    return { ok: false, error: capitalise(errorText(e)) }
  }
}

/** "ok:<path>" or "error:<text>" from the Android bridge. */
function androidAnswer(answer: string, fallback: string): DownloadResult {
  if (answer.startsWith('error:')) return { ok: false, error: answer.slice('error:'.length).trimStart() }
  if (answer.startsWith('ok:')) return { ok: true, path: answer.slice('ok:'.length).trim() }
  return { ok: true, path: fallback }
}

/** Gives a file the app core saved on the host to the Android shell, where the target asks for it. */
export function handToAndroid(target: SaveTarget, hostPath: string, fileName: string): DownloadResult {
  const android = win().VeskAndroid
  if (target.kind === 'android-uri') {
    if (!android?.saveToUri) return { ok: false, error: 'Android save bridge unavailable' }
    return androidAnswer(String(android.saveToUri(hostPath, target.uri) ?? ''), hostPath)
  }
  if (target.kind === 'downloads' && android?.saveToDownloads) return androidAnswer(String(android.saveToDownloads(hostPath, fileName) ?? ''), hostPath)
  return { ok: true, path: hostPath }
}

export interface DownloadRoutes {
  /** The file's bytes for a browser target. */
  loadBinary: () => Promise<{ data_base64: string; mime?: string }>
  /** The app core writes the file to a path the user chose. */
  toPath: (destPath: string) => Promise<unknown>
  /** The app core writes the file to the download folder and names the path. */
  toDownloads: () => Promise<string>
}

/** One download: pick the target, then send the file there. */
export async function downloadTo(fileName: string, routes: DownloadRoutes): Promise<DownloadResult> {
  let target: SaveTarget
  try {
    target = await pickSaveTarget(fileName)
  } catch (e) {
    return { ok: false, error: capitalise(errorText(e)) }
  }
  try {
    switch (target.kind) {
      case 'cancelled':
        return { ok: false, cancelled: true }
      case 'web-file':
      case 'web-anchor': {
        const bin = await routes.loadBinary()
        return writeBrowserTarget(target, fileName, bin.data_base64, bin.mime)
      }
      case 'path':
        await routes.toPath(target.path)
        return { ok: true, path: target.path }
      default:
        return handToAndroid(target, await routes.toDownloads(), fileName)
    }
  } catch (e) {
    return { ok: false, error: capitalise(errorText(e)) }
  }
}

/** A download result as `downloadWithToast` takes it: the path, null for a cancel, a throw for a failure. */
export function savedPathOf(r: DownloadResult): string | null {
  if (r.ok) return r.path
  if ('cancelled' in r) return null
  throw new Error(r.error)
}
