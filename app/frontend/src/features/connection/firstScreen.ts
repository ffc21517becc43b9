// After a connect, the screen shown first asks the daemon first: the session
// list, then what the list makes (its terminal's claim and history). The
// other views' refreshes wait until then. The daemon answers in the order it
// is asked and the page reads the answers in turn, so the terminal's answers
// no longer queue behind eight lists'. Nothing is dropped: every held
// refresh is sent once the hold ends, in the order it was held, and the hold
// ends FIRST_SCREEN_HOLD_MAX_MS after it began at the latest (a list that
// never comes).
import { useSessionsStore } from '../sessions/store'
import { entries } from '../../terminal/entry'

export const FIRST_SCREEN_HOLD_MAX_MS = 1500

let held: Promise<void> = Promise.resolve()

/** Resolves once the first screen has asked for what it shows (at once when no hold is on). */
export const afterFirstScreen = (): Promise<void> => held

/** The next session list handled, and the task after the render it causes. */
function listRendered(): Promise<void> {
  const sessions = useSessionsStore()
  return new Promise<void>((resolve) => {
    const off = sessions.$onAction(({ name, after, onError }) => {
      if (name !== 'handleSessionList') return
      const done = () => (off(), setTimeout(resolve))
      after(done)
      onError(done)
    })
  })
}

/**
 * Holds `afterFirstScreen` from now until the next session list has been
 * handled and rendered and every terminal it made has chosen its first
 * contents (a cached screen's terminal asks for its history only once the
 * screen is written). Call it before the session list is asked for.
 */
export function holdForFirstScreen(): Promise<void> {
  let timer: ReturnType<typeof setTimeout> | undefined
  const limit = new Promise<void>((resolve) => (timer = setTimeout(resolve, FIRST_SCREEN_HOLD_MAX_MS)))
  const asked = listRendered().then(() => Promise.all([...entries.values()].map((e) => e.contentsLoaded)))
  held = Promise.race([asked, limit]).then(() => clearTimeout(timer))
  return held
}
