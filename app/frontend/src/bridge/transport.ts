// The two hosts of the page: the WebKitGTK window (a script message handler
// with reply) and the development host (a WebSocket on 127.0.0.1). Both carry
// commands page -> host and batches of events host -> page.

export interface BridgeEvent {
  event: string
  payload: unknown
}

export interface Transport {
  readonly kind: 'webkit' | 'devhost' | 'none'
  call(cmd: string, args: Record<string, unknown>): Promise<unknown>
}

type Deliver = (events: BridgeEvent[]) => void

interface WebKitHandler {
  postMessage(text: string): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { vesk?: WebKitHandler } }
    __veskDeliver?: Deliver
  }
}

// The dev host's secret survives reloads of the tab (the router drops the
// query after the first navigation).
export const DEV_HOST_SECRET_KEY = 'vesk:dev-host-secret'
export const NO_BRIDGE_ERROR = 'The app core is not reachable from this page (no desktop shell)'

function parseReply(reply: unknown): unknown {
  const obj = typeof reply === 'string' ? JSON.parse(reply) : reply
  if (obj && typeof obj === 'object' && 'err' in obj) throw String((obj as { err: unknown }).err)
  if (obj && typeof obj === 'object' && 'ok' in obj) return (obj as { ok: unknown }).ok
  throw 'malformed reply from the app core'
}

export function webkitTransport(handler: WebKitHandler, deliver: Deliver): Transport {
  window.__veskDeliver = deliver
  return {
    kind: 'webkit',
    async call(cmd, args) {
      return parseReply(await handler.postMessage(JSON.stringify({ cmd, args })))
    },
  }
}

interface Pending {
  resolve: (v: unknown) => void
  reject: (e: unknown) => void
}

// The socket is opened once; calls made before it opens wait for it.
export function devHostTransport(url: string, deliver: Deliver): Transport {
  const socket = new WebSocket(url)
  const pending = new Map<number, Pending>()
  let nextId = 1
  let closedError: string | null = null
  const opened = new Promise<void>((resolve, reject) => {
    socket.addEventListener('open', () => resolve(), { once: true })
    socket.addEventListener('error', () => reject('development host bridge failed'), { once: true })
  })
  opened.catch(() => {})
  socket.addEventListener('message', (ev) => {
    let msg: { id?: number; ok?: unknown; err?: unknown; events?: BridgeEvent[] }
    try {
      msg = JSON.parse(String(ev.data))
    } catch {
      return
    }
    if (Array.isArray(msg.events)) {
      deliver(msg.events)
      return
    }
    if (typeof msg.id !== 'number') return
    const p = pending.get(msg.id)
    if (!p) return
    pending.delete(msg.id)
    if ('err' in msg) p.reject(String(msg.err))
    else p.resolve(msg.ok ?? null)
  })
  socket.addEventListener('close', () => {
    closedError = 'development host bridge closed'
    for (const p of pending.values()) p.reject(closedError)
    pending.clear()
  })
  return {
    kind: 'devhost',
    async call(cmd, args) {
      await opened
      if (closedError) throw closedError
      const id = nextId++
      return new Promise((resolve, reject) => {
        pending.set(id, { resolve, reject })
        socket.send(JSON.stringify({ id, cmd, args }))
      })
    },
  }
}

export function noTransport(): Transport {
  return {
    kind: 'none',
    async call() {
      throw NO_BRIDGE_ERROR
    },
  }
}

export function devHostUrl(loc: Location, secret: string): string {
  const scheme = loc.protocol === 'https:' ? 'wss:' : 'ws:'
  return `${scheme}//${loc.host}/bridge?secret=${encodeURIComponent(secret)}`
}

// Chooses the host: the WebKit handler when present, else the dev host when
// a secret is known, else none (a plain browser).
export function chooseTransport(deliver: Deliver): Transport {
  const handler = window.webkit?.messageHandlers?.vesk
  if (handler) return webkitTransport(handler, deliver)
  let secret: string | null = null
  try {
    secret = new URLSearchParams(window.location.search).get('secret')
    if (secret) sessionStorage.setItem(DEV_HOST_SECRET_KEY, secret)
    else secret = sessionStorage.getItem(DEV_HOST_SECRET_KEY)
  } catch {
    /* storage may be unavailable */
  }
  if (secret) return devHostTransport(devHostUrl(window.location, secret), deliver)
  return noTransport()
}
