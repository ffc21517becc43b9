// The emulator's colours, read from the page's theme properties.
import type { ITheme } from '@xterm/xterm'

export const DEFAULT_FONT = '"Cascadia Code", "Fira Code", "JetBrains Mono", ui-monospace, monospace'

const FIXED = {
  dark: { red: '#f2777a', green: '#99cc99', yellow: '#ffcc66', blue: '#6699cc', magenta: '#cc99cc', cyan: '#66cccc' },
  light: { red: ['#c0392b', '#e74c3c'], green: ['#27ae60', '#2ecc71'], yellow: ['#d35400', '#e67e22'], blue: ['#2980b9', '#3498db'], magenta: ['#8e44ad', '#9b59b6'], cyan: ['#16a085', '#1abc9c'] },
} as const

function cssVar(name: string): string {
  try {
    return getComputedStyle(document.documentElement).getPropertyValue(name).trim()
  } catch {
    return ''
  }
}

export function terminalFont(): string {
  return cssVar('--terminal-font-family') || DEFAULT_FONT
}

export function terminalTheme(mode: 'light' | 'dark'): ITheme {
  const dark = mode === 'dark'
  const bg = cssVar('--terminal-bg') || (dark ? '#1a1b1e' : '#f8f9fa')
  const t: ITheme = {
    background: bg,
    foreground: cssVar('--terminal-fg') || (dark ? '#e0e0e0' : '#212121'),
    cursor: cssVar('--terminal-cursor') || (dark ? '#c0c0c0' : '#424242'),
    cursorAccent: bg,
    selectionBackground: cssVar('--terminal-selection-bg') || 'rgba(100,130,200,0.3)',
  }
  const black = cssVar('--terminal-black')
  const brightBlack = cssVar('--terminal-bright-black')
  const white = cssVar('--terminal-white')
  const brightWhite = cssVar('--terminal-bright-white')
  if (black) t.black = black
  if (brightBlack) t.brightBlack = brightBlack
  if (white) t.white = white
  if (brightWhite) t.brightWhite = brightWhite
  const names = ['red', 'green', 'yellow', 'blue', 'magenta', 'cyan'] as const
  for (const n of names) {
    const bright = `bright${n[0].toUpperCase()}${n.slice(1)}` as keyof ITheme
    if (dark) {
      ;(t as Record<string, string>)[n] = FIXED.dark[n]
      ;(t as Record<string, string>)[bright] = FIXED.dark[n]
    } else {
      ;(t as Record<string, string>)[n] = FIXED.light[n][0]
      ;(t as Record<string, string>)[bright] = FIXED.light[n][1]
    }
  }
  return t
}
