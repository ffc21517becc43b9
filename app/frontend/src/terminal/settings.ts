// Terminal settings kept in local storage.
import { ref, watch } from 'vue'
import { isCoarsePointer } from '../lib/platform'
import { requestSyncPush } from '../features/sync/request'

export const PADDING_KEY = 'vesk-terminal-padding'
export const FONT_SIZE_KEY = 'vesk-terminal-font-size'
export const KEYBOARD_MODE_KEY = 'vesk-terminal-keyboard-mode'
export const NODE_LABEL_KEY = 'vesk-terminal-node-label'

export type KeyboardMode = 'resize' | 'fit' | 'scroll'
export type NodeLabelMode = 'always' | 'collapsed' | 'never'

function read(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

export function clampInt(raw: string | null, min: number, max: number, fallback: number): number {
  if (raw === null || raw.trim() === '') return fallback
  const n = Number(raw)
  if (!Number.isFinite(n)) return fallback
  return Math.min(max, Math.max(min, Math.round(n)))
}

function pick<T extends string>(raw: string | null, allowed: readonly T[], fallback: T): T {
  return allowed.includes(raw as T) ? (raw as T) : fallback
}

function persisted<T>(key: string, initial: T) {
  const r = ref(initial)
  watch(r, (v) => {
    try {
      localStorage.setItem(key, String(v))
    } catch {
      /* ignored */
    }
    requestSyncPush()
  })
  return r
}

export const padding = persisted(PADDING_KEY, clampInt(read(PADDING_KEY), 0, 32, 8))
export const fontSize = persisted(FONT_SIZE_KEY, clampInt(read(FONT_SIZE_KEY), 8, 32, isCoarsePointer() ? 12 : 14))
export const keyboardViewportMode = persisted<KeyboardMode>(KEYBOARD_MODE_KEY, pick(read(KEYBOARD_MODE_KEY), ['resize', 'fit', 'scroll'], 'resize'))
export const nodeLabelMode = persisted<NodeLabelMode>(NODE_LABEL_KEY, pick(read(NODE_LABEL_KEY), ['always', 'collapsed', 'never'], 'collapsed'))

export const setPadding = (n: number) => (padding.value = Math.min(32, Math.max(0, Math.round(n))))
export const setFontSize = (n: number) => (fontSize.value = Math.min(32, Math.max(8, Math.round(n))))
export const setKeyboardViewportMode = (m: KeyboardMode) => (keyboardViewportMode.value = m)
export const setNodeLabelMode = (m: NodeLabelMode) => (nodeLabelMode.value = m)
