// Which files the page shows with a player rather than as text, by the text
// after the last "." of the name (case-insensitive). One test for every view.

export type PreviewKind = 'image' | 'audio' | 'video' | 'pdf'

const KINDS: Record<PreviewKind, readonly string[]> = {
  image: ['png', 'jpg', 'jpeg', 'gif', 'webp', 'avif', 'bmp', 'ico', 'svg'],
  audio: ['mp3', 'wav', 'ogg', 'oga', 'flac', 'm4a', 'aac', 'opus'],
  video: ['mp4', 'm4v', 'webm', 'mov', 'mkv', 'ogv'],
  pdf: ['pdf'],
}
const BY_EXTENSION = new Map(Object.entries(KINDS).flatMap(([kind, exts]) => exts.map((x) => [x, kind as PreviewKind])))

/** The last segment of a path ("/" or "\\" separated); "" after a trailing separator. */
export function lastSegment(path: string): string {
  return path.slice(Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\')) + 1)
}

/** The text after the last "." of the name, lower case; "" without a dot. */
export function extensionOf(path: string): string {
  const name = lastSegment(path)
  const dot = name.lastIndexOf('.')
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase()
}

export function previewKind(path: string): PreviewKind | null {
  return BY_EXTENSION.get(extensionOf(path)) ?? null
}

/** An image, audio or video file. */
export function mediaKind(path: string): 'image' | 'audio' | 'video' | null {
  const k = previewKind(path)
  return k === 'pdf' ? null : k
}
