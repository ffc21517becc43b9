// The usable height of the window and the on-screen keyboard inset, as
// custom properties on the root element.
import { log } from '../lib/diagnostics'

const REVEAL_MARGIN_PX = 12
const REVEAL_AFTER_KEYBOARD_MS = 160
const REVEAL_AFTER_FOCUS_MS = 350

let lastKey = ''
let usableHeight = 0
let revealTimer: ReturnType<typeof setTimeout> | null = null

type Win = Window & { __veskKeyboardInsetPx?: number; __veskApplyViewportHeight?: (reason: string) => void }

export function applyViewport(reason: string) {
  const w = window as Win
  const vv = window.visualViewport
  // Every measure is read before the root's properties are written: a read
  // after a write lays the page out again (at the start, a few ms before the
  // app's first frame).
  const { innerWidth, innerHeight, scrollX, scrollY } = window
  const vvHeight = vv ? vv.height : -1
  const vvTop = vv ? vv.offsetTop : -1
  const reported = w.__veskKeyboardInsetPx ?? 0
  const measured = vv ? Math.max(0, Math.round(innerHeight - vvHeight - vvTop)) : 0
  const inset = Math.max(reported, measured)
  usableHeight = reported > 0 ? Math.max(0, Math.round(innerHeight - reported)) : Math.max(0, Math.round(vv ? vvHeight : innerHeight))
  const root = document.documentElement.style
  root.setProperty('--app-vh', `${usableHeight}px`)
  root.setProperty('--keyboard-inset', `${inset}px`)
  if (inset > 0) root.setProperty('--sab-kbd-eff', '0px')
  else root.removeProperty('--sab-kbd-eff')
  const key = [usableHeight, inset, innerWidth, innerHeight, vvHeight, vvTop].join(':')
  if (key === lastKey) return
  lastKey = key
  log.debug('viewport', 'applied viewport height', {
    reason, usable_height: usableHeight, inner_width: innerWidth, inner_height: innerHeight,
    scroll_x: scrollX, scroll_y: scrollY, reported_inset: reported,
  })
  window.dispatchEvent(new CustomEvent('vesk:viewport-changed', { detail: { keyboardInset: reported, viewportHeight: usableHeight } }))
  if (inset > 0) scheduleReveal(reason, REVEAL_AFTER_KEYBOARD_MS)
}

function scheduleReveal(reason: string, ms: number) {
  if (revealTimer) clearTimeout(revealTimer)
  revealTimer = setTimeout(() => {
    revealTimer = null
    const el = document.activeElement as HTMLElement | null
    if (!el) return
    const editable = el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.getAttribute('contenteditable') === '' || el.getAttribute('contenteditable') === 'true'
    if (!editable || el.classList.contains('xterm-helper-textarea')) return
    const r = el.getBoundingClientRect()
    if (r.bottom <= usableHeight - REVEAL_MARGIN_PX && r.top >= REVEAL_MARGIN_PX) return
    log.debug('viewport', 'revealing focused field above keyboard', { reason, bottom: r.bottom, usable_height: usableHeight })
    el.scrollIntoView({ behavior: 'smooth', block: 'center' })
  }, ms)
}

function anchorToTop(reason: string) {
  if (!window.scrollX && !window.scrollY) return
  log.debug('viewport', 'anchoring viewport to top', { reason, x: window.scrollX, y: window.scrollY })
  window.scrollTo(0, 0)
}

export function installViewport() {
  const w = window as Win
  w.__veskApplyViewportHeight = applyViewport
  applyViewport('startup')
  window.addEventListener('resize', () => applyViewport('window-resize'))
  window.addEventListener('orientationchange', () => applyViewport('orientationchange'))
  document.addEventListener('focusin', () => {
    applyViewport('focusin')
    anchorToTop('focusin')
    scheduleReveal('focusin', REVEAL_AFTER_FOCUS_MS)
  })
  window.visualViewport?.addEventListener('resize', () => applyViewport('visual-viewport-resize'))
  window.visualViewport?.addEventListener('scroll', () => {
    applyViewport('visual-viewport-scroll')
    anchorToTop('visual-viewport-scroll')
  })
}
