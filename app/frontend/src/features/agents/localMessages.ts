// Prompts the page sent to an agent session itself (the session detail
// view), shown as user messages until the transcript carries them.
import { shallowRef } from 'vue'
import type { LocalMessage } from './transcript'

export const localMessages = shallowRef<Record<string, LocalMessage[]>>({})

export function recordLocalMessage(sessionId: string, text: string, at = Date.now()) {
  localMessages.value = { ...localMessages.value, [sessionId]: [...(localMessages.value[sessionId] ?? []), { text, at }] }
}

// The daemon stamps its record with its own clock: allow for a skew between
// that and this device's before taking a record as the echo's.
const CLOCK_SKEW_MS = 10 * 60_000

/** The echoes whose prompt no transcript record carries yet; each record stands for one echo. */
export function notYetRecorded(echoes: LocalMessage[], recorded: LocalMessage[]): LocalMessage[] {
  const left = [...recorded]
  return echoes.filter((e) => {
    const i = left.findIndex((r) => r.text === e.text && r.at >= e.at - CLOCK_SKEW_MS)
    if (i < 0) return true
    left.splice(i, 1)
    return false
  })
}
