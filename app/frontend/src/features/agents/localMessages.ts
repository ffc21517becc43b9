// Prompts the page sent to an agent session itself (the session detail
// view), shown as user messages until the transcript carries them.
import { shallowRef } from 'vue'
import type { LocalMessage } from './transcript'

export const localMessages = shallowRef<Record<string, LocalMessage[]>>({})

export function recordLocalMessage(sessionId: string, text: string, at = Date.now()) {
  localMessages.value = { ...localMessages.value, [sessionId]: [...(localMessages.value[sessionId] ?? []), { text, at }] }
}
