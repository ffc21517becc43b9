// The page's own diagnostic log: a ring of text lines in local storage that
// survives reloads. Values attached to a line are cut down and scrubbed of
// secret-looking fields before they are stored.

export const DIAGNOSTICS_KEY = 'vesk:frontend-diagnostics'
export const RING_LINES = 1500
const TEXT_LIMIT = 500
const DATA_LIMIT = 1200
const LIST_ITEMS = 12
const MAX_DEPTH = 2
const DEBUG_WINDOW_MS = 10_000
const DEBUG_PER_WINDOW = 5

type Level = 'debug' | 'info' | 'warn' | 'error'

let ring: string[] | null = null
const limiter = new Map<string, { start: number; count: number; dropped: number }>()
let started = false
let now = () => Date.now()

/** Only for tests. */
export function resetDiagnosticsForTests(clock?: () => number) {
  ring = null
  limiter.clear()
  started = false
  now = clock ?? (() => Date.now())
}

function load(): string[] {
  if (ring) return ring
  ring = []
  try {
    const raw = localStorage.getItem(DIAGNOSTICS_KEY)
    const parsed = raw ? JSON.parse(raw) : []
    if (Array.isArray(parsed)) ring = parsed.filter((x): x is string => typeof x === 'string')
  } catch {
    ring = []
  }
  return ring
}

const SECRET_RE = /token|secret|passw|passphrase|authorization|credential|private_?key|api_?key/i

export function isSecretKey(key: string): boolean {
  return SECRET_RE.test(key)
}

function cut(s: string, limit: number): string {
  return s.length > limit ? s.slice(0, limit) + '…' : s
}

export function sanitize(value: unknown, depth = 0): unknown {
  if (value === null || value === undefined) return value
  if (typeof value === 'string') return cut(value, TEXT_LIMIT)
  if (typeof value === 'number' || typeof value === 'boolean') return value
  if (typeof value === 'bigint') return value.toString()
  if (typeof value === 'function') return `[Function ${value.name || 'anonymous'}]`
  if (value instanceof Error)
    return { name: value.name, message: value.message, stack: cut(value.stack ?? '', TEXT_LIMIT) }
  if (Array.isArray(value)) {
    if (depth >= MAX_DEPTH) return `[Array(${value.length})]`
    return value.slice(0, LIST_ITEMS).map((v) => sanitize(v, depth + 1))
  }
  if (typeof value === 'object') {
    if (depth >= MAX_DEPTH) return '[Object]'
    const out: Record<string, unknown> = {}
    for (const key of Object.keys(value as object).sort())
      out[key] = isSecretKey(key) ? '[redacted]' : sanitize((value as Record<string, unknown>)[key], depth + 1)
    return out
  }
  return String(value)
}

function render(data: unknown): string {
  if (data === undefined) return ''
  let text: string | undefined
  try {
    text = JSON.stringify(sanitize(data))
  } catch (e) {
    text = JSON.stringify({ stringify_error: e instanceof Error ? e.message : String(e) })
  }
  if (!text) return ''
  return cut(text, DATA_LIMIT)
}

function append(level: Level, scope: string, message: string, data?: unknown) {
  const lines = load()
  const rendered = render(data)
  const ts = new Date(now()).toISOString()
  lines.push(`${ts} [${level.toUpperCase()}] [${scope}] ${message}${rendered ? ' ' + rendered : ''}`)
  if (lines.length > RING_LINES) lines.splice(0, lines.length - RING_LINES)
  try {
    localStorage.setItem(DIAGNOSTICS_KEY, JSON.stringify(lines))
  } catch {
    /* the in-memory ring still holds it */
  }
}

export function debug(scope: string, message: string, data?: unknown) {
  const key = `${scope}\u0000${message}`
  const t = now()
  let w = limiter.get(key)
  if (!w || t - w.start >= DEBUG_WINDOW_MS) {
    if (w && w.dropped > 0) append('debug', scope, `${message} (${w.dropped} similar lines suppressed)`)
    w = { start: t, count: 0, dropped: 0 }
    limiter.set(key, w)
  }
  if (w.count >= DEBUG_PER_WINDOW) {
    w.dropped++
    return
  }
  w.count++
  append('debug', scope, message, data)
}

export const info = (scope: string, message: string, data?: unknown) => append('info', scope, message, data)
export const warn = (scope: string, message: string, data?: unknown) => append('warn', scope, message, data)

export function readLines(n = RING_LINES): string[] {
  const count = Math.max(0, Math.floor(n))
  if (count === 0) return []
  return load().slice(-count)
}

export function clearDiagnostics() {
  ring = []
  try {
    localStorage.setItem(DIAGNOSTICS_KEY, '[]')
  } catch {
    /* ignored */
  }
}

function viewportInfo() {
  const vv = window.visualViewport
  return {
    inner_width: window.innerWidth,
    inner_height: window.innerHeight,
    outer_width: window.outerWidth,
    outer_height: window.outerHeight,
    visual_viewport: vv ? { width: vv.width, height: vv.height, offset_top: vv.offsetTop, offset_left: vv.offsetLeft } : null,
    device_pixel_ratio: window.devicePixelRatio,
    keyboard_inset: (window as unknown as { __veskKeyboardInsetPx?: number }).__veskKeyboardInsetPx ?? 0,
  }
}

export function startDiagnostics() {
  if (started || typeof window === 'undefined') return
  started = true
  load()
  const levels: [keyof Console, Level][] = [
    ['debug', 'debug'],
    ['info', 'info'],
    ['log', 'info'],
    ['warn', 'warn'],
    ['error', 'error'],
  ]
  for (const [method, level] of levels) {
    const original = (console[method] as (...a: unknown[]) => void).bind(console)
    ;(console as unknown as Record<string, unknown>)[method] = (...args: unknown[]) => {
      original(...args)
      try {
        const first = args[0]
        const message = cut(typeof first === 'string' ? first : String(first), TEXT_LIMIT)
        const data = args.length > 1 ? { args } : typeof first !== 'string' ? { args: first } : undefined
        if (level === 'debug') debug('console', message, data)
        else append(level, 'console', message, data)
      } catch {
        /* logging never throws */
      }
    }
  }
  info('app', 'frontend diagnostics initialized', {
    href: location.href,
    language: navigator.language,
    max_touch_points: navigator.maxTouchPoints,
    on_line: navigator.onLine,
    platform: navigator.platform,
    user_agent: navigator.userAgent,
    viewport: viewportInfo(),
  })
  window.addEventListener('error', (e) =>
    append('error', 'window', 'unhandled error', {
      colno: e.colno,
      filename: e.filename,
      lineno: e.lineno,
      message: e.message,
      error: e.error,
    }),
  )
  window.addEventListener('unhandledrejection', (e) => append('error', 'window', 'unhandled rejection', { reason: e.reason }))
  document.addEventListener('visibilitychange', () => info('lifecycle', 'visibility changed', { state: document.visibilityState }))
  window.addEventListener('online', () => info('network', 'browser reported online'))
  window.addEventListener('offline', () => warn('network', 'browser reported offline'))
  window.addEventListener('focus', () => debug('lifecycle', 'window focused'))
  window.addEventListener('blur', () => debug('lifecycle', 'window blurred'))
  window.addEventListener('pageshow', () => info('lifecycle', 'page shown', viewportInfo()))
  window.addEventListener('pagehide', () => info('lifecycle', 'page hidden', viewportInfo()))
}

export const log = { debug, info, warn }
