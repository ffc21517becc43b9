// The notes page's preferences: the editor's font size and view mode and
// the folded folders, each written to local storage as it changes.
import { ref } from 'vue'
import { storePref } from '../../lib/prefs'
import { requestSyncPush } from '../sync/request'

export type ViewMode = 'source' | 'split' | 'preview'
export const FONT_SIZE_KEY = 'vesk-notes-font-size'
export const NOTES_FONT_SIZE_KEY = FONT_SIZE_KEY
export const NOTES_FONT_SIZE_DEFAULT = 13
export const VIEW_MODE_KEY = 'vesk-notes-view-mode'
export const COLLAPSED_KEY = 'vesk-notes-collapsed-dirs'

// Each of these travels with the settings sync, which hears of every change.
function storeSynced(key: string, value: string) {
  storePref(key, value)
  requestSyncPush()
}

function read(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

export function fontSizeOf(raw: string | null): number {
  const n = raw === null || raw.trim() === '' ? NaN : Number(raw)
  return Number.isFinite(n) ? Math.min(32, Math.max(8, Math.round(n))) : NOTES_FONT_SIZE_DEFAULT
}

// One size for the note pane and the settings page that changes it.
export const notesFontSize = ref(fontSizeOf(read(FONT_SIZE_KEY)))

/** Whole pixels, clamped to 8..32; anything unreadable keeps the size as it is. */
export function setNotesFontSize(px: number) {
  if (!Number.isFinite(px)) return
  notesFontSize.value = fontSizeOf(String(px))
  storeSynced(FONT_SIZE_KEY, String(notesFontSize.value))
}

export function viewModeOf(raw: string | null): ViewMode {
  return raw === 'source' || raw === 'split' || raw === 'preview' ? raw : 'split'
}

export function collapsedOf(raw: string | null): Set<string> {
  try {
    const v = JSON.parse(raw ?? '[]')
    return new Set(Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [])
  } catch {
    return new Set()
  }
}

export function useNotesPrefs() {
  const fontSize = notesFontSize
  const viewMode = ref<ViewMode>(viewModeOf(read(VIEW_MODE_KEY)))
  const collapsed = ref(collapsedOf(read(COLLAPSED_KEY)))
  // A fresh vault opens folded: until the set was first stored, the first
  // folders the page sees become it.
  let collapseStored = read(COLLAPSED_KEY) !== null

  const setFontSize = setNotesFontSize
  function setViewMode(mode: ViewMode) {
    viewMode.value = mode
    storeSynced(VIEW_MODE_KEY, mode)
  }
  function setCollapsed(next: Set<string>) {
    collapsed.value = next
    collapseStored = true
    storeSynced(COLLAPSED_KEY, JSON.stringify([...next]))
  }
  function seeFolders(folders: string[]) {
    if (!collapseStored && folders.length) setCollapsed(new Set(folders))
  }
  return { fontSize, viewMode, collapsed, setFontSize, setViewMode, setCollapsed, seeFolders }
}
