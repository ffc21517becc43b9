// The page's text font on this machine, remembered from the last start.
// Each family of the root's font list that the engine does not have costs
// WebKitGTK a font-matching call for every size and weight in use (3 to 5 ms
// each here), all in the first style resolution before the first paint;
// naming first the family the list came to last time makes that one call.
// The list itself is unchanged, so a stale choice still shows a font the
// list names, and the next check puts it right.

/** The root's font list (styles.css), in order, without its generic end. */
export const UI_FONTS = ['system-ui', '-apple-system', '"Segoe UI"', 'Roboto'] as const
const GENERIC = 'sans-serif'
/** A fact about this machine's fonts: it stays on this device (see cluster/preferences.ts). */
export const UI_FONT_KEY = 'vesk-ui-font'
// Within the default profile's connect (750 ms at least), while the page
// waits for it: the check's own lookups cost about as much as the start's.
const CHECK_AFTER_MS = 600

/**
 * The family the list comes to: the first it names that the engine has.
 * `width(family)` is a sample text's width in that font list; a family the
 * engine lacks falls through to the generic family after it, so it measures
 * as that family alone, under both of two generic families.
 */
export function usedFamily(width: (family: string) => number): string {
  const references = ['monospace', 'serif'].map((g) => [g, width(g)] as const)
  for (const f of UI_FONTS) if (references.some(([g, w]) => width(`${f}, ${g}`) !== w)) return f
  return GENERIC
}

function measure(family: string): number {
  const probe = document.createElement('span')
  probe.textContent = 'The quick brown fox jumps over the lazy dog 0123456789 WMiil'
  probe.style.cssText = `position:absolute;visibility:hidden;white-space:nowrap;font:48px ${family}`
  document.body.appendChild(probe)
  const w = probe.getBoundingClientRect().width
  probe.remove()
  return w
}

const known = (v: string | null): v is string => v === GENERIC || (UI_FONTS as readonly string[]).includes(v ?? '')

/** Names the remembered family first, before the first render. */
export function applyRememberedFont(root: HTMLElement = document.documentElement): void {
  const saved = localStorage.getItem(UI_FONT_KEY)
  if (known(saved)) root.style.setProperty('--ui-font', saved)
}

/** Checks the family again once the start is over, and remembers it for the next. */
export function rememberUsedFont(): () => void {
  const timer = setTimeout(() => {
    try {
      localStorage.setItem(UI_FONT_KEY, usedFamily(measure))
    } catch {
      // No storage: every start pays the lookups, as before.
    }
  }, CHECK_AFTER_MS)
  return () => clearTimeout(timer)
}
