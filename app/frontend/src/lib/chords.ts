// Key chords: "Mod", "Shift", "Alt" and the physical key, joined by "+".
import { isMac } from './platform'

const MODIFIER_KEYS = new Set(['Control', 'Shift', 'Alt', 'Meta'])

export function chordOf(e: Pick<KeyboardEvent, 'key' | 'code' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>): string | null {
  if (MODIFIER_KEYS.has(e.key)) return null
  let key: string
  if (/^Key[A-Z]$/.test(e.code)) key = e.code.slice(3)
  else if (/^Digit[0-9]$/.test(e.code)) key = e.code.slice(5)
  else if (e.code) key = e.code
  else key = e.key
  if (!key) return null
  const parts: string[] = []
  if (e.ctrlKey || e.metaKey) parts.push('Mod')
  if (e.shiftKey) parts.push('Shift')
  if (e.altKey) parts.push('Alt')
  parts.push(key)
  return parts.join('+')
}

const KEY_NAMES: Record<string, string> = {
  Delete: 'Del', Escape: 'Esc', Slash: '/', Period: '.', Comma: ',', Semicolon: ';', BracketLeft: '[',
  BracketRight: ']', Backquote: '`', Minus: '-', Equal: '=', Backslash: '\\', Quote: "'",
}

export function displayChord(chord: string, mac = isMac()): string {
  const parts = chord.split('+')
  const key = parts.pop() ?? ''
  const mods = parts.map((m) => (mac ? { Mod: '⌘', Shift: '⇧', Alt: '⌥' }[m] ?? m : { Mod: 'Ctrl' }[m] ?? m))
  const shown = [...mods, KEY_NAMES[key] ?? key]
  return mac ? shown.join('') : shown.join('+')
}

export function isEditableTarget(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false
  if (el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT') return true
  return el.isContentEditable || el.getAttribute('contenteditable') === '' || el.getAttribute('contenteditable') === 'true'
}
