// The terminal module (xterm.js and its add-ons, a fifth of the page's
// script) is not part of the main script: the workspace view's chunks hold
// it, and the frame reaches it through here once the first fresh connect
// starts (its emulator is warmed while that connect waits out its minimum)
// or a resume asks for it.
import { connectionHooks } from '../features/connection/store'
import { useSessionsStore } from '../features/sessions/store'
import { entries } from './entry'

type Terminals = typeof import('./terminals')
let loading: Promise<Terminals> | null = null

export const loadTerminals = (): Promise<Terminals> => (loading ??= import('./terminals'))

/**
 * The emulator's first-run cost is paid off screen during the first fresh
 * connect, a spare emulator opened and the cached contents of `firstSession`
 * (the session the page will show first) read.
 */
export function installEmulatorWarmUp(firstSession: () => string | null = () => null) {
  // After the frame the connect began in: the module's fetch and first run
  // do not hold back the first screen's paint.
  connectionHooks.freshAttempt = () =>
    requestAnimationFrame(() =>
      setTimeout(() => void loadTerminals().then((t) => t.warmEmulator(firstSession()))),
    )
}

/** Resumes of the workspace's active session wait for its terminal's cache. */
export function installResumeGate(activeSessionId: () => string | null) {
  const ENTRY_WAIT_MS = 2000
  useSessionsStore().setResumeGate((id) => loadTerminals().then((t) => t.contentsReady(id, id === activeSessionId() ? ENTRY_WAIT_MS : 0)))
}

/** The visible terminals drawn again; none exist before the module has run. */
export function recoverVisibleTerminals() {
  if (entries.size) void loadTerminals().then((t) => t.recoverVisibleTerminals())
}
