// The settings as they stood at this device's last sync (an upload the
// service took, or a download applied here). A collision compares the
// settings with it to tell what changed here and was not yet uploaded. Its
// key is outside the `vesk-` settings, so it never travels or is replaced.
export const SETTINGS_BASE_KEY = 'vesksync.settings-base'

/** The last synced settings; null when none was noted (then a collision takes the other device's). */
export function readSettingsBase(): Record<string, string> | null {
  try {
    const raw: unknown = JSON.parse(localStorage.getItem(SETTINGS_BASE_KEY) ?? 'null')
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null
    const out: Record<string, string> = {}
    for (const [k, v] of Object.entries(raw)) if (typeof v === 'string') out[k] = v
    return out
  } catch {
    return null
  }
}

export function writeSettingsBase(settings: Record<string, string>) {
  try {
    localStorage.setItem(SETTINGS_BASE_KEY, JSON.stringify(settings))
  } catch {
    /* a later collision then takes the other device's settings */
  }
}

export function forgetSettingsBase() {
  try {
    localStorage.removeItem(SETTINGS_BASE_KEY)
  } catch {
    /* nothing kept */
  }
}
