// What a note's name gives without its text: the heading anchor a title
// becomes and the kind of preview a file's extension asks for. Kept apart from
// the renderer, which loads KaTeX, highlight.js and DOMPurify.

export function slugify(text: string): string {
  return text
    .trim()
    .toLowerCase()
    .replace(/[^\p{L}\p{N}_\s-]/gu, '')
    .replace(/\s+/g, '-')
    .replace(/-+/g, '-')
    .replace(/^-+|-+$/g, '')
}

const IMAGE = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'avif', 'bmp', 'ico', 'svg']
const AUDIO = ['mp3', 'wav', 'ogg', 'oga', 'flac', 'm4a', 'aac', 'opus']
const VIDEO = ['mp4', 'm4v', 'webm', 'mov', 'mkv', 'ogv']

export type PreviewKind = 'image' | 'audio' | 'video' | 'pdf' | null

export function previewKind(path: string): PreviewKind {
  const dot = path.lastIndexOf('.')
  if (dot < 0) return null
  const ext = path.slice(dot + 1).toLowerCase()
  if (IMAGE.includes(ext)) return 'image'
  if (AUDIO.includes(ext)) return 'audio'
  if (VIDEO.includes(ext)) return 'video'
  if (ext === 'pdf') return 'pdf'
  return null
}
