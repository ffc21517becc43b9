// The page's one bridge to the app core: invoke a command by name with
// camelCase arguments, listen to `vesk:` events.
import { chooseTransport, type BridgeEvent, type Transport } from './transport'

export type EventHandler = (event: { payload: any }) => void

const handlers = new Map<string, Set<EventHandler>>()
let transport: Transport | null = null
// Settles once the page has taken in what was delivered (the terminal module
// sets it: its emulators hold little unparsed output); the window's shell
// and the development host hold back their events until then.
let taken: () => Promise<void> | void = () => {}

function deliver(events: BridgeEvent[]) {
  for (const ev of events) {
    const set = handlers.get(ev.event)
    if (!set) continue
    for (const h of [...set]) {
      try {
        h({ payload: ev.payload })
      } catch (e) {
        console.error(`handler of ${ev.event} failed`, e)
      }
    }
  }
}

function current(): Transport {
  if (!transport) transport = chooseTransport(deliver, () => taken())
  return transport
}

/** What acknowledgements of delivered events wait for. */
export function setTakenGate(gate: () => Promise<void> | void) {
  taken = gate
}

/** Only for tests: replace the host. */
export function setTransportForTests(t: Transport | null) {
  transport = t
}

/** Only for tests: deliver events as a host would. */
export function deliverForTests(events: BridgeEvent[]) {
  deliver(events)
}

export function inShell(): boolean {
  return current().kind !== 'none'
}

/** Whether the page is inside the app's own window (not a browser tab of the development host). */
export function inWindow(): boolean {
  return current().kind === 'webkit'
}

export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  return current().call(cmd, args) as Promise<T>
}

export function listen(event: string, handler: EventHandler): () => void {
  current()
  let set = handlers.get(event)
  if (!set) handlers.set(event, (set = new Set()))
  set.add(handler)
  return () => {
    set!.delete(handler)
  }
}

/** Tells the host that the page listens; events held until now are delivered. */
export function bridgeReady(): Promise<void> {
  if (current().kind === 'none') return Promise.resolve()
  return invoke<void>('bridge_ready')
}
