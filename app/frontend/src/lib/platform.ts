// Platform tests used across the page.
import { inShell as bridgeInShell } from '../bridge'

const ua = () => (typeof navigator === 'undefined' ? '' : navigator.userAgent)

export const inShell = () => bridgeInShell()
export const isWeb = () => !inShell()
export const isMobile = () => /android|iphone|ipad|ipod/i.test(ua())
export const isAndroid = () => /android/i.test(ua())
export const isIOS = () =>
  /ipad|iphone|ipod/i.test(ua()) ||
  (typeof navigator !== 'undefined' && navigator.platform === 'MacIntel' && navigator.maxTouchPoints > 1)
export const isDesktopShell = () => inShell() && !isMobile()
export const isMobileShell = () => inShell() && isMobile()
// One query list, read on every call (the terminal asks on each cursor
// move); made again only when matchMedia itself is replaced.
let coarseQuery: { from: typeof window.matchMedia; list: MediaQueryList } | null = null
export function isCoarsePointer(): boolean {
  if (typeof navigator !== 'undefined' && navigator.maxTouchPoints > 0) return true
  try {
    const mm = typeof window !== 'undefined' ? window.matchMedia : undefined
    if (!mm) return false
    if (coarseQuery?.from !== mm) coarseQuery = { from: mm, list: window.matchMedia('(pointer: coarse)') }
    return !!coarseQuery.list.matches
  } catch {
    return false
  }
}
export const isMac = () => typeof navigator !== 'undefined' && /mac/i.test(navigator.platform || '')
