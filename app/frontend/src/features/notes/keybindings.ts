// The notes page's own key bindings: a default chord per action, and the
// user's overrides (a chord, or null for unbound) in local storage.
import { ref } from 'vue'

export const NOTES_KEYBINDINGS_KEY = 'vesk-notes-keybindings'

export const NOTES_ACTIONS = [
  ['new-file', 'Mod+N'],
  ['new-folder', 'Mod+Shift+N'],
  ['rename', 'F2'],
  ['delete', 'Delete'],
  ['copy', 'Mod+C'],
  ['cut', 'Mod+X'],
  ['paste', 'Mod+V'],
  ['duplicate', 'Mod+D'],
  ['collapse-all', null],
  ['expand-all', null],
  ['search', 'Mod+Shift+F'],
  ['command-palette', 'F1'],
] as const satisfies readonly (readonly [string, string | null])[]

export type NotesAction = (typeof NOTES_ACTIONS)[number][0]
type Overrides = Partial<Record<NotesAction, string | null>>

function readOverrides(): Overrides {
  try {
    const v = JSON.parse(localStorage.getItem(NOTES_KEYBINDINGS_KEY) ?? '{}')
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {}
  } catch {
    return {}
  }
}

const overrides = ref<Overrides>(readOverrides())

function store(next: Overrides) {
  overrides.value = next
  try {
    localStorage.setItem(NOTES_KEYBINDINGS_KEY, JSON.stringify(next))
  } catch {
    /* kept for this page only */
  }
}

export function binding(action: NotesAction): string | null {
  const o = overrides.value
  if (Object.prototype.hasOwnProperty.call(o, action)) return o[action] ?? null
  return NOTES_ACTIONS.find(([a]) => a === action)?.[1] ?? null
}

export function actionForChord(chord: string): NotesAction | null {
  return NOTES_ACTIONS.find(([a]) => binding(a) === chord)?.[0] ?? null
}

export function setBinding(action: NotesAction, chord: string | null) {
  store({ ...overrides.value, [action]: chord })
}

export function resetBinding(action: NotesAction) {
  const next = { ...overrides.value }
  delete next[action]
  store(next)
}

/** Re-reads the stored overrides (after another tab or a settings pull changed them). */
export function reloadBindings() {
  overrides.value = readOverrides()
}
