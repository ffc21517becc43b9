// Live output written into the emulators and not yet parsed by them, in
// characters. The bridge acknowledges delivered events only while it is
// below the limit, so a program that prints faster than the emulators
// parse is held back by its host instead of piling up in the page.
export const PARSE_BACKLOG_LIMIT_CHARS = 2 * 1024 * 1024

let unparsed = 0
let waiters: (() => void)[] = []

export function unparsedChars(): number {
  return unparsed
}

export function noteWritten(chars: number) {
  unparsed += chars
}

export function noteParsed(chars: number) {
  unparsed = Math.max(0, unparsed - chars)
  if (unparsed < PARSE_BACKLOG_LIMIT_CHARS && waiters.length) for (const w of waiters.splice(0)) w()
}

/** Settles at once below the limit, else once parsing brings it below. */
export function belowLimit(): Promise<void> | void {
  if (unparsed < PARSE_BACKLOG_LIMIT_CHARS) return
  return new Promise<void>((resolve) => waiters.push(resolve))
}

/** Only for tests. */
export function resetBacklogForTests() {
  unparsed = 0
  waiters = []
}
