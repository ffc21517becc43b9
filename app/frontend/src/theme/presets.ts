// Theme presets: light or dark mode plus an optional block of colour
// properties. Each palette preset maps its published palette onto the roles.

export const FORK_PROPERTIES = [
  '--background', '--foreground', '--card', '--card-foreground', '--popover', '--popover-foreground',
  '--primary', '--primary-foreground', '--secondary', '--secondary-foreground', '--muted', '--muted-foreground',
  '--accent', '--accent-foreground', '--destructive', '--border', '--input', '--ring', '--sidebar',
  '--sidebar-foreground', '--sidebar-primary', '--sidebar-primary-foreground', '--sidebar-accent',
  '--sidebar-accent-foreground', '--sidebar-border', '--sidebar-ring', '--editor-bg', '--editor-foreground',
  '--editor-gutter-bg', '--editor-gutter-fg', '--editor-gutter-active-fg', '--editor-border',
  '--editor-selection-bg', '--editor-active-line-bg', '--editor-active-line-gutter-bg', '--editor-cursor',
  '--editor-search-match-bg', '--editor-search-match-border', '--editor-search-match-selected-bg',
  '--editor-bracket-match-bg', '--editor-bracket-match-border', '--terminal-bg', '--terminal-fg',
  '--terminal-cursor', '--terminal-selection-bg', '--terminal-black', '--terminal-bright-black',
  '--terminal-white', '--terminal-bright-white', '--terminal-font-family',
] as const

export type Mode = 'light' | 'dark'

interface Palette {
  bg: string
  fg: string
  primary: string
  primaryFg: string
  destructive: string
  cursor: string
  surface: string // cards, popovers, sidebar
  muted: string
  mutedFg: string
  border: string
  accent: string
  selection: string
  black: string
  brightBlack: string
  white: string
  brightWhite: string
}

function block(p: Palette): string {
  const roles: Record<string, string> = {
    '--background': p.bg, '--foreground': p.fg, '--card': p.surface, '--card-foreground': p.fg,
    '--popover': p.surface, '--popover-foreground': p.fg, '--primary': p.primary, '--primary-foreground': p.primaryFg,
    '--secondary': p.muted, '--secondary-foreground': p.fg, '--muted': p.muted, '--muted-foreground': p.mutedFg,
    '--accent': p.accent, '--accent-foreground': p.fg, '--destructive': p.destructive, '--border': p.border,
    '--input': p.border, '--ring': p.primary, '--sidebar': p.surface, '--sidebar-foreground': p.fg,
    '--sidebar-primary': p.primary, '--sidebar-primary-foreground': p.primaryFg, '--sidebar-accent': p.accent,
    '--sidebar-accent-foreground': p.fg, '--sidebar-border': p.border, '--sidebar-ring': p.primary,
    '--editor-bg': p.bg, '--editor-foreground': p.fg, '--editor-gutter-bg': p.bg, '--editor-gutter-fg': p.mutedFg,
    '--editor-gutter-active-fg': p.fg, '--editor-border': p.border, '--editor-selection-bg': p.selection,
    '--editor-active-line-bg': p.muted, '--editor-active-line-gutter-bg': p.muted, '--editor-cursor': p.cursor,
    '--editor-search-match-bg': p.selection, '--editor-search-match-border': p.primary,
    '--editor-search-match-selected-bg': p.accent, '--editor-bracket-match-bg': p.selection,
    '--editor-bracket-match-border': p.primary, '--terminal-bg': p.bg, '--terminal-fg': p.fg,
    '--terminal-cursor': p.cursor, '--terminal-selection-bg': p.selection, '--terminal-black': p.black,
    '--terminal-bright-black': p.brightBlack, '--terminal-white': p.white, '--terminal-bright-white': p.brightWhite,
  }
  const lines = FORK_PROPERTIES.filter((k) => k in roles).map((k) => `  ${k}: ${roles[k]};`)
  return `:root {\n${lines.join('\n')}\n}\n`
}

export interface Preset {
  id: string
  name: string
  mode: Mode
  description: string
  css: string
}

const solarizedBase = { black: '#073642', brightBlack: '#586e75', white: '#eee8d5', brightWhite: '#fdf6e3' }

export const PRESETS: Preset[] = [
  { id: 'default-dark', name: 'Default Dark', mode: 'dark', description: 'Built-in dark theme.', css: '' },
  { id: 'default-light', name: 'Default Light', mode: 'light', description: 'Built-in light theme.', css: '' },
  {
    id: 'solarized-dark', name: 'Solarized Dark', mode: 'dark',
    description: 'Ethan Schoonover’s Solarized palette, dark variant.',
    css: block({ bg: '#002b36', fg: '#93a1a1', primary: '#2aa198', primaryFg: '#002b36', destructive: '#dc322f',
      cursor: '#eee8d5', surface: '#073642', muted: '#073642', mutedFg: '#839496', border: '#0f4a58', accent: '#0a4b5a',
      selection: 'rgba(42,161,152,0.3)', ...solarizedBase }),
  },
  {
    id: 'solarized-light', name: 'Solarized Light', mode: 'light',
    description: 'Ethan Schoonover’s Solarized palette, light variant.',
    css: block({ bg: '#fdf6e3', fg: '#073642', primary: '#268bd2', primaryFg: '#fdf6e3', destructive: '#dc322f',
      cursor: '#073642', surface: '#eee8d5', muted: '#eee8d5', mutedFg: '#657b83', border: '#d9d2bd', accent: '#e6dfc8',
      selection: 'rgba(38,139,210,0.25)', ...solarizedBase }),
  },
  {
    id: 'dracula-dark', name: 'Dracula Dark', mode: 'dark', description: 'The classic dark purple-pink theme.',
    css: block({ bg: '#282a36', fg: '#f8f8f2', primary: '#bd93f9', primaryFg: '#282a36', destructive: '#ff5555',
      cursor: '#bd93f9', surface: '#21222c', muted: '#343746', mutedFg: '#a4a8c0', border: '#44475a', accent: '#44475a',
      selection: 'rgba(68,71,90,0.8)', black: '#21222c', brightBlack: '#6272a4', white: '#f8f8f2', brightWhite: '#ffffff' }),
  },
  {
    id: 'dracula-light', name: 'Dracula Light', mode: 'light', description: 'A soft light take on Dracula’s palette.',
    css: block({ bg: '#f8f8f2', fg: '#282a36', primary: '#7c3aed', primaryFg: '#ffffff', destructive: '#e11d48',
      cursor: '#282a36', surface: '#efeff0', muted: '#ececf1', mutedFg: '#6272a4', border: '#d6d6e0', accent: '#e8e0fb',
      selection: 'rgba(124,58,237,0.2)', black: '#282a36', brightBlack: '#6272a4', white: '#d6d6e0', brightWhite: '#ffffff' }),
  },
  {
    id: 'catppuccin-mocha', name: 'Catppuccin Mocha', mode: 'dark', description: 'Catppuccin’s warm, low-contrast dark flavour.',
    css: block({ bg: '#1e1e2e', fg: '#cdd6f4', primary: '#89b4fa', primaryFg: '#1e1e2e', destructive: '#f38ba8',
      cursor: '#f5e0dc', surface: '#181825', muted: '#313244', mutedFg: '#a6adc8', border: '#45475a', accent: '#313244',
      selection: 'rgba(88,91,112,0.6)', black: '#45475a', brightBlack: '#585b70', white: '#bac2de', brightWhite: '#a6adc8' }),
  },
  {
    id: 'catppuccin-latte', name: 'Catppuccin Latte', mode: 'light', description: 'Catppuccin’s bright, easy-on-the-eyes light flavour.',
    css: block({ bg: '#eff1f5', fg: '#4c4f69', primary: '#1e66f5', primaryFg: '#eff1f5', destructive: '#d20f39',
      cursor: '#4c4f69', surface: '#e6e9ef', muted: '#ccd0da', mutedFg: '#6c6f85', border: '#bcc0cc', accent: '#dce0e8',
      selection: 'rgba(124,127,147,0.3)', black: '#5c5f77', brightBlack: '#6c6f85', white: '#acb0be', brightWhite: '#bcc0cc' }),
  },
  {
    id: 'nord', name: 'Nord', mode: 'dark', description: 'Arctic, north-bluish dark palette.',
    css: block({ bg: '#2e3440', fg: '#d8dee9', primary: '#88c0d0', primaryFg: '#2e3440', destructive: '#bf616a',
      cursor: '#d8dee9', surface: '#3b4252', muted: '#3b4252', mutedFg: '#a3abb9', border: '#4c566a', accent: '#434c5e',
      selection: 'rgba(76,86,106,0.7)', black: '#3b4252', brightBlack: '#4c566a', white: '#e5e9f0', brightWhite: '#eceff4' }),
  },
  {
    id: 'tokyo-night', name: 'Tokyo Night', mode: 'dark', description: 'Deep blue dark theme inspired by Tokyo at night.',
    css: block({ bg: '#1a1b26', fg: '#c0caf5', primary: '#7aa2f7', primaryFg: '#1a1b26', destructive: '#f7768e',
      cursor: '#c0caf5', surface: '#16161e', muted: '#24283b', mutedFg: '#a9b1d6', border: '#292e42', accent: '#292e42',
      selection: 'rgba(51,70,124,0.6)', black: '#15161e', brightBlack: '#414868', white: '#a9b1d6', brightWhite: '#c0caf5' }),
  },
  { id: 'custom', name: 'Custom', mode: 'dark', description: 'Edit your own CSS variable overrides.', css: '' },
]

export function findPreset(id: string): Preset | undefined {
  return PRESETS.find((p) => p.id === id)
}
