import { ref } from 'vue'
import { relayUrl, type FromRelay, type ToRelay } from './relay'

// The two hosts of the page: the WebKitGTK window (a script message handler
// with reply) and the development host (a WebSocket on 127.0.0.1). Both carry
// commands page -> host and batches of events host -> page.

/** The development host gave this page's events to a newer page. */
export const pageReplaced = ref(false)

export interface BridgeEvent {
  event: string
  payload: unknown
}

export interface Transport {
  readonly kind: 'webkit' | 'devhost' | 'none'
  call(cmd: string, args: Record<string, unknown>): Promise<unknown>
}

export type Deliver = (events: BridgeEvent[]) => void
export type Taken = () => Promise<void> | void

interface WebKitHandler {
  postMessage(text: string): Promise<unknown>
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { vesk?: WebKitHandler } }
    // The window's shell counts a batch as taken once what this returns settles.
    __veskDeliver?: (events: BridgeEvent[]) => Promise<void> | void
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

/**
 * The window: the shell runs `__veskDeliver` per batch and awaits what it
 * returns, `taken`, before it counts the batch as the page's, so the app
 * core stops reading output while the page is behind.
 */
export function webkitTransport(handler: WebKitHandler, deliver: Deliver, taken: Taken = () => {}): Transport {
  window.__veskDeliver = (events) => {
    deliver(events)
    return taken()
  }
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

type HostMessage = { id?: number; ok?: unknown; err?: unknown; events?: BridgeEvent[]; replaced?: boolean }

/** Calls numbered in order and matched to the host's answers by id. */
function callBook() {
  const pending = new Map<number, Pending>()
  let nextId = 1
  return {
    start(resolve: Pending['resolve'], reject: Pending['reject']): number {
      const id = nextId++
      pending.set(id, { resolve, reject })
      return id
    },
    answer(msg: HostMessage) {
      if (typeof msg.id !== 'number') return
      const p = pending.get(msg.id)
      if (!p) return
      pending.delete(msg.id)
      if ('err' in msg) p.reject(String(msg.err))
      else p.resolve(msg.ok ?? null)
    },
    failAll(error: string) {
      for (const p of pending.values()) p.reject(error)
      pending.clear()
    },
  }
}

/**
 * A host's `call`: waits for the bridge to open, fails once it closed, and
 * sends the numbered command with `send`.
 */
function numberedCall(calls: ReturnType<typeof callBook>, opened: Promise<void>, closed: () => string | null, send: (text: string) => void): Transport['call'] {
  return async (cmd, args) => {
    await opened
    const error = closed()
    if (error) throw error
    return new Promise((resolve, reject) => {
      const id = calls.start(resolve, reject)
      send(JSON.stringify({ id, cmd, args }))
    })
  }
}

const BRIDGE_FAILED = 'development host bridge failed'
const BRIDGE_CLOSED = 'development host bridge closed'

// The socket is opened once; calls made before it opens wait for it.
export function devHostTransport(url: string, deliver: Deliver): Transport {
  const socket = new WebSocket(url)
  const calls = callBook()
  let closedError: string | null = null
  const opened = new Promise<void>((resolve, reject) => {
    socket.addEventListener('open', () => resolve(), { once: true })
    socket.addEventListener('error', () => reject(BRIDGE_FAILED), { once: true })
  })
  opened.catch(() => {})
  socket.addEventListener('message', (ev) => {
    let msg: HostMessage
    try {
      msg = JSON.parse(String(ev.data))
    } catch {
      return
    }
    if (msg.replaced) pageReplaced.value = true
    else if (Array.isArray(msg.events)) deliver(msg.events)
    else calls.answer(msg)
  })
  socket.addEventListener('close', () => {
    closedError = BRIDGE_CLOSED
    calls.failAll(closedError)
  })
  return { kind: 'devhost', call: numberedCall(calls, opened, () => closedError, (text) => socket.send(text)) }
}

export interface RelayWorker {
  postMessage(m: ToRelay): void
  addEventListener(type: 'message', fn: (e: MessageEvent<FromRelay>) => void): void
  addEventListener(type: 'error', fn: () => void): void
}

/**
 * The development host through the bridge worker (`relay.ts`): the same
 * calls and events, with the socket read and parsed off this thread. Each
 * event message is acknowledged once delivered and `taken` has settled
 * (the emulators have parsed enough of what they hold), so the host holds
 * back while the page is behind.
 */
export function relayTransport(worker: RelayWorker, url: string, deliver: Deliver, taken: Taken): Transport {
  const calls = callBook()
  let closedError: string | null = null
  let owed = 0
  let acking = false
  let markOpen!: () => void
  let markFailed!: (e: string) => void
  const opened = new Promise<void>((resolve, reject) => ((markOpen = resolve), (markFailed = reject)))
  opened.catch(() => {})
  // Acknowledgements wait for `taken`; those owed meanwhile go out together.
  async function acknowledge() {
    owed++
    if (acking) return
    acking = true
    try {
      await taken()
    } finally {
      acking = false
    }
    const n = owed
    owed = 0
    if (n && !closedError) worker.postMessage({ ack: n })
  }
  const take = (msg: HostMessage) => {
    if (!msg || typeof msg !== 'object') return
    if (msg.replaced) return void (pageReplaced.value = true)
    if (!Array.isArray(msg.events)) return calls.answer(msg)
    try {
      deliver(msg.events)
    } finally {
      acknowledge().catch(() => {})
    }
  }
  worker.addEventListener('message', ({ data }) => {
    if ('open' in data) return markOpen()
    if ('failed' in data) return markFailed(BRIDGE_FAILED)
    if ('closed' in data) {
      closedError = BRIDGE_CLOSED
      return calls.failAll(closedError)
    }
    try {
      for (const msg of data.messages as HostMessage[]) take(msg)
    } finally {
      worker.postMessage({ received: true })
    }
  })
  // A worker that cannot start is a bridge that cannot open.
  worker.addEventListener('error', () => {
    markFailed(BRIDGE_FAILED)
    closedError = BRIDGE_FAILED
    calls.failAll(closedError)
  })
  worker.postMessage({ open: url })
  return { kind: 'devhost', call: numberedCall(calls, opened, () => closedError, (text) => worker.postMessage({ send: text })) }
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
// a secret is known (through the bridge worker where the page can start
// one), else none (a plain browser).
export function chooseTransport(deliver: Deliver, taken: Taken = () => {}): Transport {
  const handler = window.webkit?.messageHandlers?.vesk
  if (handler) return webkitTransport(handler, deliver, taken)
  let secret: string | null = null
  try {
    secret = new URLSearchParams(window.location.search).get('secret')
    if (secret) sessionStorage.setItem(DEV_HOST_SECRET_KEY, secret)
    else secret = sessionStorage.getItem(DEV_HOST_SECRET_KEY)
  } catch {
    /* storage may be unavailable */
  }
  if (!secret) return noTransport()
  const url = devHostUrl(window.location, secret)
  if (typeof Worker === 'undefined') return devHostTransport(url, deliver)
  const worker = new Worker(new URL('../workers/bridge.worker.ts', import.meta.url), { type: 'module' })
  return relayTransport(worker, relayUrl(url), deliver, taken)
}
