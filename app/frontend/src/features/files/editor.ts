// The file open in the workspace's editor pane: its text as loaded or last
// saved (`baseline`) and as edited (`current`), the digest saves are guarded
// by, and a conflict when the file changed on disk meanwhile.
import { defineStore } from 'pinia'
import { computed, ref } from 'vue'
import { useProjectFilesStore } from './projectFiles'

export const MEDIA_EXT: Record<string, 'image' | 'audio' | 'video'> = {
  png: 'image', jpg: 'image', jpeg: 'image', gif: 'image', webp: 'image', svg: 'image', bmp: 'image', ico: 'image',
  mp3: 'audio', wav: 'audio', ogg: 'audio', flac: 'audio', m4a: 'audio',
  mp4: 'video', webm: 'video', mov: 'video', mkv: 'video',
}

export function mediaKind(path: string): 'image' | 'audio' | 'video' | null {
  const ext = path.split('.').pop()?.toLowerCase() ?? ''
  return MEDIA_EXT[ext] ?? null
}

export type Buffer =
  | { kind: 'text'; project_id: string; path: string; baseline: string; current: string; sha256: string }
  | { kind: 'media'; project_id: string; path: string; media: 'image' | 'audio' | 'video'; dataUrl: string; sha256: string }

export type SaveResult = { ok: true } | { ok: false; error?: string; conflict?: { current_sha256: string } }

export const useEditorStore = defineStore('editor', () => {
  const files = useProjectFilesStore()
  const buffer = ref<Buffer | null>(null)
  // Whether the workspace shows the editor over its terminals.
  const shown = ref(false)
  const opening = ref(false)
  const openError = ref<string | null>(null)
  const saving = ref(false)
  const conflict = ref<{ current_sha256: string } | null>(null)
  const isDirty = computed(() => buffer.value?.kind === 'text' && buffer.value.current !== buffer.value.baseline)

  function isSameAsOpen(projectId: string, path: string) {
    return buffer.value?.project_id === projectId && buffer.value.path === path
  }

  async function openFile(projectId: string, path: string) {
    shown.value = true
    if (isSameAsOpen(projectId, path)) return
    opening.value = true
    openError.value = null
    conflict.value = null
    try {
      const media = mediaKind(path)
      if (media) {
        const b = await files.readBinary(projectId, path)
        buffer.value = { kind: 'media', project_id: projectId, path, media, dataUrl: `data:${b.mime};base64,${b.data_base64}`, sha256: b.sha256 }
      } else {
        const t = await files.readText(projectId, path)
        buffer.value = { kind: 'text', project_id: projectId, path, baseline: t.content, current: t.content, sha256: t.sha256 }
      }
    } catch (e) {
      openError.value = e instanceof Error ? e.message : String(e)
    } finally {
      opening.value = false
    }
  }

  function setCurrent(text: string) {
    if (buffer.value?.kind === 'text') buffer.value = { ...buffer.value, current: text }
  }

  async function revert() {
    const b = buffer.value
    if (b?.kind !== 'text') return
    const t = await files.readText(b.project_id, b.path, { fresh: true })
    if (isSameAsOpen(b.project_id, b.path)) buffer.value = { ...b, baseline: t.content, current: t.content, sha256: t.sha256 }
    conflict.value = null
  }

  /** Saves the edits; `overwrite` skips the check that the file is unchanged on disk. */
  async function save(overwrite = false): Promise<SaveResult> {
    const b = buffer.value
    if (!b) return { ok: false, error: 'no file open' }
    if (b.kind === 'media') return { ok: false, error: 'cannot save media files' }
    if (!isDirty.value && !overwrite) return { ok: true }
    saving.value = true
    try {
      const text = b.current
      const r = await files.save(b.project_id, b.path, text, overwrite ? null : b.sha256)
      if (r.ok) {
        const now = buffer.value
        if (now?.kind === 'text' && isSameAsOpen(b.project_id, b.path)) buffer.value = { ...now, baseline: text, sha256: r.sha256 }
        conflict.value = null
        return { ok: true }
      }
      if ('conflict' in r) {
        conflict.value = { current_sha256: r.conflict }
        return { ok: false, conflict: conflict.value }
      }
      return { ok: false, error: r.error || 'save failed' }
    } finally {
      saving.value = false
    }
  }

  function close() {
    buffer.value = null
    conflict.value = null
    openError.value = null
  }
  function dismissConflict() {
    conflict.value = null
  }

  return { shown, buffer, opening, openError, saving, conflict, isDirty, isSameAsOpen, openFile, setCurrent, revert, save, close, dismissConflict }
})
