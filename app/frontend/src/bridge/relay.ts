// The development host's socket read off the page's main thread: the bridge
// worker owns the socket, parses every message and hands it to the page, so
// the page's thread spends no time reading or parsing while the emulator
// draws, and the host keeps sending meanwhile. The socket says `acks=1`: the
// host counts each event message against its backlog until the page says it
// took it (`{"ack":N}`), which bounds what waits here and in the page.

/** Page -> worker. */
export type ToRelay = { open: string } | { send: string } | { ack: number }
/** Worker -> page: a parsed message of the host, or the socket's state. */
export type FromRelay = { open: true } | { failed: true } | { closed: true } | { message: unknown }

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
  return (m) => {
    if ('open' in m) {
      if (socket) return
      socket = openSocket(m.open)
      socket.addEventListener('open', () => {
        open = true
        for (const text of waiting.splice(0)) socket!.send(text)
        post({ open: true })
      })
      socket.addEventListener('error', () => post({ failed: true }))
      socket.addEventListener('close', () => post({ closed: true }))
      socket.addEventListener('message', (ev) => {
        let message: unknown
        try {
          message = JSON.parse(String(ev.data))
        } catch {
          return
        }
        post({ message })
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
