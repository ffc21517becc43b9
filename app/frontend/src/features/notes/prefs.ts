// The notes editor's font size, a preference of this device: the note pane
// sets it as `--note-font-size` for its source editor and its preview.
import { ref, watch } from 'vue'
import { clampInt } from '../../terminal/settings'
import { storePref } from '../../lib/prefs'

export const NOTES_FONT_SIZE_KEY = 'vesk-notes-font-size'
export const NOTES_FONT_SIZE_DEFAULT = 13
const MIN_PX = 8
const MAX_PX = 32

function stored(): string | null {
  try {
    return localStorage.getItem(NOTES_FONT_SIZE_KEY)
  } catch {
    return null
  }
}

export const notesFontSize = ref(clampInt(stored(), MIN_PX, MAX_PX, NOTES_FONT_SIZE_DEFAULT))
watch(notesFontSize, (px) => storePref(NOTES_FONT_SIZE_KEY, String(px)))

/** Whole pixels, clamped to 8..32; anything unreadable keeps the size as it is. */
export function setNotesFontSize(px: number) {
  if (!Number.isFinite(px)) return
  notesFontSize.value = Math.min(MAX_PX, Math.max(MIN_PX, Math.round(px)))
}
