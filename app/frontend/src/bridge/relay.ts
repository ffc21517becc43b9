// The development host's socket read off the page's main thread: the bridge
// worker owns the socket, parses every message and hands it to the page, so
// the page's thread spends no time reading or parsing while the emulator
// draws, and the host keeps sending meanwhile. The socket says `acks=1`: the
// host counts each event message against its backlog until the page says it
// took it (`{"ack":N}`), which bounds what waits here and in the page.
// Output that comes while the page has not yet received the last post waits
// here and goes in one post: each post is a task and a deserialisation of
// its own on the page's thread, which a busy page pays per message.

/** Page -> worker; `received`: the page has handled a post of messages. */
export type ToRelay = { open: string } | { send: string } | { ack: number } | { received: true }
/** Worker -> page: parsed messages of the host, in order, or the socket's state. */
export type FromRelay = { open: true } | { failed: true } | { closed: true } | { messages: unknown[] }

/** An event message of output only: one that may wait for the next post. */
function outputOnly(message: unknown): boolean {
  const events = (message as { events?: { event?: unknown }[] } | null)?.events
  return Array.isArray(events) && events.every((e) => e?.event === 'vesk:output')
}

export interface RelaySocket {
  addEventListener(type: string, fn: (e: any) => void): void
  send(text: string): void
}

/** The worker's side: `post` reaches the page; the returned function takes the page's messages. */
export function startRelay(openSocket: (url: string) => RelaySocket, post: (m: FromRelay) => void): (m: ToRelay) => void {
  let socket: RelaySocket | null = null
  let open = false
  // Calls made before the socket opened, in order.
  const waiting: string[] = []
  // Posts the page has not yet said it received, and output held meanwhile.
  let unreceived = 0
  let held: unknown[] = []
  const flush = () => {
    if (!held.length) return
    unreceived++
    post({ messages: held })
    held = []
  }
  return (m) => {
    if ('received' in m) {
      unreceived = Math.max(0, unreceived - 1)
      if (!unreceived) flush()
      return
    }
    if ('open' in m) {
      if (socket) return
      socket = openSocket(m.open)
      socket.addEventListener('open', () => {
        open = true
        for (const text of waiting.splice(0)) socket!.send(text)
        post({ open: true })
      })
      socket.addEventListener('error', () => (flush(), post({ failed: true })))
      socket.addEventListener('close', () => (flush(), post({ closed: true })))
      socket.addEventListener('message', (ev) => {
        let message: unknown
        try {
          message = JSON.parse(String(ev.data))
        } catch {
          return
        }
        held.push(message)
        // Anything but output goes at once, after the output held before it:
        // answers and other events are not delayed, and end their post.
        if (!unreceived || !outputOnly(message)) flush()
      })
      return
    }
    const text = 'send' in m ? m.send : JSON.stringify({ ack: m.ack })
    if (open) socket!.send(text)
    else waiting.push(text)
  }
}

/** The acknowledging socket's address: the bridge's with `acks=1`. */
export const relayUrl = (bridgeUrl: string) => `${bridgeUrl}${bridgeUrl.includes('?') ? '&' : '?'}acks=1`
