// The page-wide theme state: preset, custom CSS and mode, applied to the root
// element's "dark" class and one injected style element.
import { computed, ref, watch } from 'vue'
import { FORK_PROPERTIES, PRESETS, findPreset, type Mode } from './presets'
import { requestSyncPush } from '../features/sync/request'

export const PRESET_KEY = 'vesk-theme-preset'
export const CUSTOM_CSS_KEY = 'vesk-theme-custom-css'
export const CUSTOM_MODE_KEY = 'vesk-theme-custom-mode'
export const OLD_THEME_KEY = 'vesk-theme'
export const STYLE_ID = 'vesk-theme-overrides'
const OLD_PRESET_IDS = ['default', 'solarized', 'dracula']

function read(key: string): string | null {
  try {
    return localStorage.getItem(key)
  } catch {
    return null
  }
}

function write(key: string, value: string) {
  try {
    localStorage.setItem(key, value)
  } catch {
    /* ignored */
  }
}

function systemPrefersDark(): boolean {
  try {
    return window.matchMedia?.('(prefers-color-scheme: dark)').matches ?? true
  } catch {
    return true
  }
}

export function systemDefaultPreset(): string {
  return systemPrefersDark() ? 'default-dark' : 'default-light'
}

export function initialPreset(): string {
  const stored = read(PRESET_KEY)
  const old = read(OLD_THEME_KEY)
  if (stored && findPreset(stored)) return stored
  if (stored && OLD_PRESET_IDS.includes(stored)) return `${stored}-${old === 'light' ? 'light' : 'dark'}`
  return systemDefaultPreset()
}

function initialCustomMode(): Mode {
  const stored = read(CUSTOM_MODE_KEY)
  if (stored === 'light' || stored === 'dark') return stored
  return read(OLD_THEME_KEY) === 'light' ? 'light' : 'dark'
}


function createThemeState() {
  const presetId = ref(initialPreset())
  const customMode = ref<Mode>(initialCustomMode())
  const customCSS = ref(read(CUSTOM_CSS_KEY) ?? '')
  const themeVersion = ref(0)

  const activeMode = computed<Mode>(() => {
    if (presetId.value === 'custom') return customMode.value
    return findPreset(presetId.value)?.mode ?? 'dark'
  })
  const activeCSS = computed(() => {
    if (presetId.value === 'custom') return customCSS.value
    return findPreset(presetId.value)?.css ?? ''
  })

  function applyMode(mode: Mode) {
    document.documentElement.classList.toggle('dark', mode === 'dark')
  }
  function applyCSS(css: string) {
    let el = document.getElementById(STYLE_ID) as HTMLStyleElement | null
    if (!el) {
      el = document.createElement('style')
      el.id = STYLE_ID
      document.head.appendChild(el)
    }
    if (el.textContent !== css) {
      el.textContent = css
      themeVersion.value++
    }
  }

  applyMode(activeMode.value)
  applyCSS(activeCSS.value)
  // The old key is all that tells "solarized" light from dark: keep what it
  // decided before it goes, or the next start falls back to dark.
  // A first start with nothing stored writes nothing, so sync still sees it unset.
  if (read(OLD_THEME_KEY) !== null) {
    const stored = read(PRESET_KEY)
    if (stored && OLD_PRESET_IDS.includes(stored)) write(PRESET_KEY, presetId.value)
    if (read(CUSTOM_MODE_KEY) === null) write(CUSTOM_MODE_KEY, customMode.value)
  }
  try {
    localStorage.removeItem(OLD_THEME_KEY)
  } catch {
    /* ignored */
  }

  watch(activeMode, applyMode, { flush: 'sync' })
  watch(activeCSS, applyCSS, { flush: 'sync' })
  watch(presetId, (v) => (write(PRESET_KEY, v), requestSyncPush()), { flush: 'sync' })
  watch(customCSS, (v) => (write(CUSTOM_CSS_KEY, v), requestSyncPush()), { flush: 'sync' })
  watch(customMode, (v) => (write(CUSTOM_MODE_KEY, v), requestSyncPush()), { flush: 'sync' })

  function setPreset(id: string) {
    if (findPreset(id)) presetId.value = id
  }
  function setCustomCSS(css: string) {
    customCSS.value = css
  }
  function setCustomMode(mode: Mode) {
    customMode.value = mode
  }
  function forkFromCurrentValues(): string {
    const style = getComputedStyle(document.documentElement)
    const lines = FORK_PROPERTIES.map((p) => [p, style.getPropertyValue(p).trim()] as const)
      .filter(([, v]) => v)
      .map(([p, v]) => `  ${p}: ${v};`)
    return `:root {\n${lines.join('\n')}\n}\n`
  }
  function forkPresetToCustom(id: string) {
    const preset = findPreset(id)
    if (!preset) return
    customMode.value = preset.mode
    customCSS.value = preset.css || forkFromCurrentValues()
    presetId.value = 'custom'
  }
  function reset() {
    presetId.value = systemDefaultPreset()
    customCSS.value = ''
  }

  return { presetId, customCSS, customMode, activeMode, activeCSS, themeVersion, presets: PRESETS,
    setPreset, setCustomCSS, setCustomMode, forkPresetToCustom, reset }
}

let state: ReturnType<typeof createThemeState> | null = null

/** The one theme state of the page, created on first use. */
export function useTheme() {
  if (!state) state = createThemeState()
  return state
}

/** Only for tests. */
export function resetThemeForTests() {
  state = null
}
