// Palette commands: every global action of the page, with the chords that
// run them; overrides live in the cluster configuration.
import { ref, shallowRef, type Component } from 'vue'
import { chordOf, isEditableTarget } from './chords'

export interface PaletteCommand {
  id: string
  label: string
  /** A name of lib/icons.ts, or an icon component. */
  icon?: string | Component
  group?: string
  keywords?: string
  /** Present (even null) only on rebindable commands. */
  chord?: string | null
  run: () => void | Promise<unknown>
}

export const DEFAULT_CHORDS: Record<string, string | null> = {
  'nav-workspace': 'N', 'nav-projects': 'P', 'nav-notes': null, 'nav-tasks': 'K', 'nav-cluster': 'G',
  'nav-settings': 'S', 'new-session': 'Mod+T', 'quick-new-session': 'Mod+Shift+T', 'search-sessions': 'Mod+K',
  'keyboard-shortcuts': 'Shift+Slash',
}

export const REBINDABLE = new Set([
  'nav-workspace', 'nav-chats', 'nav-projects', 'nav-files', 'nav-ssh', 'nav-notes', 'nav-agent-docs', 'nav-tasks',
  'nav-teams', 'nav-cluster', 'nav-settings', 'new-session', 'new-chat', 'new-design-session', 'quick-new-session',
  'search-sessions', 'keyboard-shortcuts',
])

export function effectiveChord(id: string, overrides: Record<string, string>): string | null {
  if (Object.prototype.hasOwnProperty.call(overrides, id)) return overrides[id] || null
  return DEFAULT_CHORDS[id] ?? null
}

export function withOverride(overrides: Record<string, string>, id: string, chord: string | null): Record<string, string> {
  const next = { ...overrides }
  if (chord === null) delete next[id]
  else next[id] = chord
  return next
}

export interface BuiltInActions {
  go(path: string, query?: Record<string, string>, hash?: string): void
  currentPath(): string
  emitSoon(path: string, event: string, payload: unknown, delayMs: number): void
  openDocumentation(): void
  openNavigationDialog(): void
  setNavigationProfile(p: 'simple' | 'full'): void
  quickNewSession(): Promise<boolean>
  openShortcutHelp(): void
}

const NAV: [string, string, string, string][] = [
  ['nav-workspace', 'Go to Terminals', 'workspace terminal shell', '/sessions'],
  ['nav-chats', 'Go to Chats', 'conversation casual ai assistant', '/chats'],
  ['nav-projects', 'Go to Projects', 'files repo', '/projects'],
  ['nav-files', 'Go to Files', 'explorer filesystem browse disk node', '/files'],
  ['nav-ssh', 'Go to SSH', 'ssh remote server connection terminal key password', '/ssh'],
  ['nav-notes', 'Go to Notes', 'vault markdown docs', '/notes'],
  ['nav-agent-docs', 'Go to Agent Docs', 'agents.md claude.md cursor instructions ai rules sync', '/agent-docs'],
  ['nav-tasks', 'Go to Tasks', 'cron schedule automation', '/tasks'],
  ['nav-teams', 'Go to Teams', 'agents workers orchestration multi-agent', '/teams'],
  ['nav-cluster', 'Go to Cluster', 'nodes peers cluster', '/cluster'],
  ['nav-settings', 'Go to Settings', 'config preferences update', '/settings'],
]

export function builtInCommands(a: BuiltInActions, overrides: Record<string, string>): PaletteCommand[] {
  const chord = (id: string) => effectiveChord(id, overrides)
  const onOrGo = (paths: string[], target: string, event: string, payload?: unknown, delay = 300) => () => {
    if (paths.includes(a.currentPath())) a.emitSoon(a.currentPath(), event, payload, 0)
    else a.emitSoon(target, event, payload, delay)
  }
  const list: PaletteCommand[] = NAV.map(([id, label, keywords, path]) => ({
    id, label, group: 'Navigate', keywords, chord: chord(id), icon: 'arrow-right', run: () => a.go(path),
  }))
  list.push(
    { id: 'open-documentation', label: 'Open Vesk documentation', group: 'Navigate', keywords: 'docs help manual guide llms changelog', icon: 'book', run: a.openDocumentation },
    { id: 'customize-navigation', label: 'Customize navigation', group: 'Settings', keywords: 'menu sidebar order hide spacing density simple mode', icon: 'sliders', run: a.openNavigationDialog },
    { id: 'navigation-simple', label: 'Use Simple navigation', group: 'Settings', keywords: 'menu sidebar profile chats notes minimal', icon: 'list', run: () => a.setNavigationProfile('simple') },
    { id: 'navigation-full', label: 'Use Full navigation', group: 'Settings', keywords: 'menu sidebar profile show all features', icon: 'list', run: () => a.setNavigationProfile('full') },
    { id: 'configure-openrouter', label: 'Configure OpenRouter API key', group: 'Settings', keywords: 'openrouter api key credential native provider', icon: 'key', run: () => a.go('/settings', { tab: 'appearance' }, '#openrouter-settings') },
    { id: 'new-session', label: 'New terminal session', group: 'Sessions', keywords: 'create shell bash terminal', icon: 'plus', chord: chord('new-session'), run: onOrGo(['/workspace', '/sessions'], '/sessions', 'open-new-session') },
    { id: 'new-chat', label: 'New chat', group: 'Chats', keywords: 'create conversation casual ai claude codex', icon: 'message', chord: chord('new-chat'), run: onOrGo(['/chats'], '/chats', 'open-new-chat') },
    { id: 'new-design-session', label: 'New design session', group: 'Chats', keywords: 'design ui mock screens html preview prototype', icon: 'palette', chord: chord('new-design-session'), run: onOrGo(['/chats'], '/chats', 'open-new-chat', { workspaceKind: 'design' }) },
    {
      id: 'quick-new-session', label: 'Quick new session', group: 'Sessions', keywords: 'create shell bash terminal fast instant', icon: 'zap', chord: chord('quick-new-session'),
      run: async () => {
        if (await a.quickNewSession()) return
        a.emitSoon('/sessions', 'open-new-session', undefined, 500)
      },
    },
    { id: 'search-sessions', label: 'Search sessions', group: 'Sessions', keywords: 'find filter list', icon: 'search', chord: chord('search-sessions'), run: () => a.emitSoon('/sessions', 'focus-search', undefined, 500) },
    { id: 'keyboard-shortcuts', label: 'Keyboard shortcuts', group: 'Sessions', keywords: 'hotkeys bindings help', icon: 'keyboard', chord: chord('keyboard-shortcuts'), run: a.openShortcutHelp },
  )
  return list
}

export function filterCommands(list: PaletteCommand[], query: string): PaletteCommand[] {
  const q = query.trim().toLowerCase()
  if (!q) return list
  return list.filter((c) => c.label.toLowerCase().includes(q) || (c.keywords ?? '').toLowerCase().includes(q))
}

/** The command whose chord the key press forms, or none. */
export function matchChord(list: PaletteCommand[], e: KeyboardEvent): PaletteCommand | null {
  if (e.altKey) return null
  if (isEditableTarget(e.target) && !((e.ctrlKey || e.metaKey) && e.shiftKey)) return null
  const chord = chordOf(e)
  if (!chord) return null
  return list.find((c) => c.chord && c.chord === chord) ?? null
}

// Page-wide palette state.
export const paletteOpen = ref(false)
export const shortcutHelpOpen = ref(false)
export const navigationDialogOpen = ref(false)
export const registeredGroups = shallowRef<Record<string, PaletteCommand[]>>({})
export const viewCommands = shallowRef<PaletteCommand[]>([])

export function registerCommandGroup(key: string, list: PaletteCommand[]) {
  registeredGroups.value = { ...registeredGroups.value, [key]: list }
}
export function unregisterCommandGroup(key: string) {
  const next = { ...registeredGroups.value }
  delete next[key]
  registeredGroups.value = next
}
