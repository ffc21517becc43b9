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
export function isCoarsePointer(): boolean {
  if (typeof navigator !== 'undefined' && navigator.maxTouchPoints > 0) return true
  try {
    return typeof window !== 'undefined' && !!window.matchMedia?.('(pointer: coarse)').matches
  } catch {
    return false
  }
}
export const isMac = () => typeof navigator !== 'undefined' && /mac/i.test(navigator.platform || '')
