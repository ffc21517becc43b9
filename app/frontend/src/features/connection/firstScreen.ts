// After a connect, the screen shown first asks the daemon first: the session
// list (and the projects and cluster status a pane needs, which the caller
// asks for with it), then what the list makes (its terminal's claim and
// history). The other views' refreshes wait until that history has come.
// The daemon answers in the order it is asked and the page reads the answers
// in turn, so the terminal's answers no longer queue behind eight lists'.
// Nothing is dropped: every held refresh is sent once the hold ends, in the
// order it was held, and the hold ends FIRST_SCREEN_HOLD_MAX_MS after it
// began at the latest (a list or a snapshot that never comes).
import { watch } from 'vue'
import { useSessionsStore } from '../sessions/store'
import { loadTerminals } from '../../terminal/load'

export const FIRST_SCREEN_HOLD_MAX_MS = 1500

let held: Promise<void> = Promise.resolve()

/** Resolves once the first screen has what it shows (at once when no hold is on). */
export const afterFirstScreen = (): Promise<void> => held

/** The next session list handled (or failed in its handler). */
function listHandled(): Promise<void> {
  const sessions = useSessionsStore()
  return new Promise<void>((resolve) => {
    const off = sessions.$onAction(({ name, after, onError }) => {
      if (name !== 'handleSessionList') return
      const done = () => (off(), resolve())
      after(done)
      onError(done)
    })
  })
}

const isTerminal = (mode: string | undefined) => mode === 'pty' || mode === 'adopted'

/** Until the session's history asked for now has come (at once when none is). */
function historyCame(id: string): Promise<void> {
  const sessions = useSessionsStore()
  if (!sessions.loadingHistorySessions.has(id)) return Promise.resolve()
  return new Promise<void>((resolve) => {
    const stop = watch(() => sessions.loadingHistorySessions.has(id), (loading) => !loading && (stop(), resolve()))
  })
}

/**
 * Holds `afterFirstScreen` from now until the next session list has been
 * handled and, when `shownTerminal` then names a terminal session of it,
 * that terminal has been made, has chosen its first contents (a cached
 * screen's terminal asks for its history once the screen is written) and has
 * been handed the history it asked for; otherwise until the task after the
 * list's render. Call it before the session list is asked for.
 */
export function holdForFirstScreen(shownTerminal: () => string | null): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined
  const limit = new Promise<void>((resolve) => (timer = setTimeout(resolve, FIRST_SCREEN_HOLD_MAX_MS)))
  const asked = listHandled().then(() => {
    const id = shownTerminal()
    if (!id || !isTerminal(useSessionsStore().findSession(id)?.mode)) return new Promise<void>((resolve) => setTimeout(resolve))
    return loadTerminals().then((t) => t.contentsReady(id, FIRST_SCREEN_HOLD_MAX_MS)).then(() => historyCame(id))
  })
  held = Promise.race([asked, limit]).then(() => clearTimeout(timer))
  return held
}
