// Requests whose app-core command returns once the request is queued, and
// whose outcome is either their event or the daemon's `vesk:error`: a store
// waits for one of the two, so that a refusal never reads as success. The
// daemon answers one connection's requests in order, so an error goes to
// the oldest request still waiting. Without an answer in time the request
// counts as sent.
export const ANSWER_WAIT_MS = 30_000

interface Waiter { key: string; match: (payload: any) => boolean; settle: (error?: Error) => void }
const waiters: Waiter[] = []

export function expectAnswer(key: string, match: (payload: any) => boolean): { done: Promise<void>; cancel: () => void } {
  let w!: Waiter
  const done = new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => w.settle(), ANSWER_WAIT_MS)
    w = {
      key, match,
      settle: (error) => {
        clearTimeout(timer)
        const i = waiters.indexOf(w)
        if (i >= 0) waiters.splice(i, 1)
        if (error) reject(error)
        else resolve()
      },
    }
    waiters.push(w)
  })
  return { done, cancel: () => (done.catch(() => {}), w.settle()) }
}

/** The event `key` arrived: the first request it answers is done. */
export function answered(key: string, payload: unknown) {
  waiters.find((w) => w.key === key && w.match(payload))?.settle()
}

/** The daemon refused a request: the oldest one waiting fails with its text. */
export function refused(message: string): boolean {
  const w = waiters[0]
  if (!w) return false
  w.settle(new Error(message || 'the daemon refused the request'))
  return true
}

/** Sends with `send`, then waits for the answer; a failed send waits for nothing. */
export async function sendAndAwait(key: string, match: (payload: any) => boolean, send: () => Promise<unknown>) {
  const answer = expectAnswer(key, match)
  try {
    await send()
  } catch (e) {
    answer.cancel()
    throw e
  }
  await answer.done
}
