import { beforeEach, describe, expect, it } from 'vitest'
import { setActivePinia, createPinia } from 'pinia'
import { readNavPrefs, useNavigationStore, NAV_PREFS_KEY } from '../src/stores/navigation'
import { useTheme, resetThemeForTests, PRESET_KEY, OLD_THEME_KEY, CUSTOM_CSS_KEY, STYLE_ID } from '../src/theme'
import { FORK_PROPERTIES } from '../src/theme/presets'
import { clampInt } from '../src/terminal/settings'
import { readSleepMinutes } from '../src/app/resume'
import { recoverFromChunkError, CHUNK_RELOAD_KEY } from '../src/app/router'
import { openedOnce, readStoredWidth } from '../src/lib/composables'
import { nextTick, ref } from 'vue'

const DEFAULT = ['workspace', 'chats', 'projects', 'files', 'ssh', 'notes', 'agent-docs', 'tasks', 'teams']

beforeEach(() => {
  localStorage.clear()
  sessionStorage.clear()
  setActivePinia(createPinia())
  resetThemeForTests()
  document.getElementById(STYLE_ID)?.remove()
})

describe('navigation preferences', () => {
  it('repairs a stored order: known ids once, missing ones appended', () => {
    const p = readNavPrefs(JSON.stringify({ order: ['notes', 'bogus', 'notes'], profile: 'weird', density: 'x', hidden: ['x', 'ssh', 'ssh'] }))
    expect(p.order).toEqual(['notes', ...DEFAULT.filter((id) => id !== 'notes')])
    expect(p).toMatchObject({ profile: 'full', density: 'comfortable', hidden: ['ssh'] })
    expect(readNavPrefs('{bad').order).toEqual(DEFAULT)
  })

  it('simple shows Chats and Notes even when notes is hidden; custom applies the hidden list', () => {
    localStorage.setItem(NAV_PREFS_KEY, JSON.stringify({ profile: 'simple', hidden: ['notes'] }))
    const nav = useNavigationStore()
    expect(nav.visibleItemIds).toEqual(['chats', 'notes'])
    nav.setVisible('tasks', false)
    expect(nav.profile).toBe('custom')
    expect(nav.visibleItemIds).not.toContain('notes')
    expect(nav.visibleItemIds).not.toContain('tasks')
  })

  it('moving the first item up does nothing and keeps the profile', () => {
    const nav = useNavigationStore()
    nav.moveItem('workspace', -1)
    expect(nav.profile).toBe('full')
    nav.moveItem('workspace', 1)
    expect(nav.order.slice(0, 2)).toEqual(['chats', 'workspace'])
    expect(JSON.parse(localStorage.getItem(NAV_PREFS_KEY)!).profile).toBe('custom')
  })
})

describe('themes', () => {
  it('an old stored preset with the old light setting migrates, and the old key goes', () => {
    localStorage.setItem(PRESET_KEY, 'solarized')
    localStorage.setItem(OLD_THEME_KEY, 'light')
    const t = useTheme()
    expect(t.presetId.value).toBe('solarized-light')
    expect(document.documentElement.classList.contains('dark')).toBe(false)
    expect(localStorage.getItem(OLD_THEME_KEY)).toBeNull()
  })

  it('the migration is written back, so every later start keeps it', () => {
    localStorage.setItem(PRESET_KEY, 'solarized')
    localStorage.setItem(OLD_THEME_KEY, 'light')
    useTheme()
    for (const start of [2, 3]) {
      resetThemeForTests()
      const t = useTheme()
      expect([start, t.presetId.value, t.customMode.value]).toEqual([start, 'solarized-light', 'light'])
      expect(document.documentElement.classList.contains('dark')).toBe(false)
    }
    expect(localStorage.getItem(PRESET_KEY)).toBe('solarized-light')
  })

  it('a preset choice is applied at once and stored; an unknown id changes nothing', () => {
    const t = useTheme()
    t.setPreset('nord')
    expect(localStorage.getItem(PRESET_KEY)).toBe('nord')
    expect(document.getElementById(STYLE_ID)!.textContent).toContain('--background: #2e3440;')
    expect(document.documentElement.classList.contains('dark')).toBe(true)
    t.setPreset('no-such')
    expect(t.presetId.value).toBe('nord')
  })

  it('setting the same custom CSS twice raises the version once', () => {
    const t = useTheme()
    t.setPreset('custom')
    const v = t.themeVersion.value
    t.setCustomCSS(':root { --background: red; }')
    t.setCustomCSS(':root { --background: red; }')
    expect(t.themeVersion.value).toBe(v + 1)
    expect(localStorage.getItem(CUSTOM_CSS_KEY)).toBe(':root { --background: red; }')
  })

  it('every palette preset sets the 49 colour roles', () => {
    const t = useTheme()
    for (const p of t.presets.filter((x) => x.css)) {
      for (const prop of FORK_PROPERTIES.slice(0, 49)) expect(p.css, `${p.id} ${prop}`).toContain(`${prop}: `)
      expect(p.css).not.toContain('--terminal-font-family')
    }
  })
})

describe('stored numbers', () => {
  it.each([
    ['0', 1], ['1000', 240], ['abc', 15], ['30.4', 30],
  ])('battery minutes %j read as %d', (raw, want) => expect(readSleepMinutes(raw)).toBe(want))

  it.each([
    [null, 8], ['40', 32], ['-3', 0], ['x', 8], ['12.6', 13],
  ])('terminal padding %j reads as %d', (raw, want) => expect(clampInt(raw, 0, 32, 8)).toBe(want))

  it.each([
    [null, 240], ['300', 300], ['100', 180], ['999', 420], ['0', 240], ['-5', 240], ['wide', 240],
  ])('navigation width %j reads as %d', (raw, want) => expect(readStoredWidth(raw, 240, 180, 420)).toBe(want))
})

describe('recovery from a view that fails to load', () => {
  it('reloads once per 10 s, and only for module load errors', () => {
    const loads: string[] = []
    const load = (p: string) => loads.push(p)
    const err = new TypeError('Failed to fetch dynamically imported module: /assets/x.js')
    expect(recoverFromChunkError(err, '/sessions', 1_000_000, load)).toBe(true)
    expect(recoverFromChunkError(err, '/sessions', 1_005_000, load)).toBe(false)
    expect(recoverFromChunkError(new Error('other'), '/x', 2_000_000, load)).toBe(false)
    expect(recoverFromChunkError(err, '/x', 1_010_001, load)).toBe(true)
    expect(loads).toEqual(['/sessions', '/x'])
    expect(sessionStorage.getItem(CHUNK_RELOAD_KEY)).toBe('1010001')
  })
})

describe('openedOnce', () => {
  it('is false until the first opening and stays true after it closes', async () => {
    const open = ref(false)
    const made = openedOnce(open)
    expect(made.value).toBe(false)
    open.value = true
    expect(made.value).toBe(true)
    open.value = false
    await nextTick()
    expect(made.value).toBe(true)
    expect(openedOnce(ref(true)).value).toBe(true)
  })
})
