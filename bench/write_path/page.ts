// The page's terminal write path without the app core, beside a bare
// xterm.js terminal in the same page (bench/frontend_write_path.mjs):
// - `page`: output frames through the sessions store and the terminal
//   module into the session's emulator, as the event hub hands them over;
// - `relay`: the same, delivered by the page's bridge transport from a
//   worker standing in for the bridge worker and the development host
//   (64 KiB messages parsed there, at most 4 MiB not acknowledged, the
//   acknowledgements held by the page's parse backlog);
// - `bare`: the text written straight into a plain terminal.
// Each run writes `mb` MB of the cat's text in 16 KiB chunks, eight per
// task, and resolves with the seconds until the emulator has parsed it all.
import { createPinia, setActivePinia } from 'pinia'
import { Terminal } from '@xterm/xterm'
import '@xterm/xterm/css/xterm.css'
import '@fe/styles.css'
import { useSessionsStore } from '@fe/features/sessions/store'
import { useConnectionStore } from '@fe/features/connection/store'
import * as terminals from '@fe/terminal/terminals'
import { relayTransport } from '@fe/bridge/transport'
import { belowLimit } from '@fe/terminal/backlog'

setActivePinia(createPinia())
const LINE = 'The quick brown fox jumps over the lazy dog 0123456789 abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOP\r\n'
const CHUNK = LINE.repeat(Math.floor(16384 / LINE.length))
const COLS = 140
const ROWS = 40
let sessions = 0
let seq = 0

const chunksOf = (mb: number) => Math.ceil((mb * 1024 * 1024) / CHUNK.length)

/** Calls `write` for each chunk, eight per task, as a stream arrives. */
function feed(chunks: number, write: (last: boolean) => void) {
  let i = 0
  const step = () => {
    for (let n = 0; n < 8 && i < chunks; n++, i++) write(i === chunks - 1)
    if (i < chunks) setTimeout(step)
  }
  step()
}

/** A session's terminal of the page, attached, with its first contents settled. */
async function sessionTerminal() {
  const id = `bench-${++sessions}`
  useSessionsStore().handleSessionList({ sessions: [{ id, mode: 'pty', pty_cols: COLS, pty_rows: ROWS } as never] })
  useConnectionStore().connected = true
  terminals.initWatchers()
  terminals.attach(id, document.getElementById('slot')!)
  // The snapshot asked for fails (no host): live output then goes straight in.
  await new Promise((r) => setTimeout(r, 1500))
  return { id, term: terminals.getTerm(id)! }
}

async function timed(run: () => Promise<void>) {
  const started = performance.now()
  await run()
  return (performance.now() - started) / 1000
}

async function page(mb: number) {
  const { id, term } = await sessionTerminal()
  const store = useSessionsStore()
  const seconds = await timed(
    () => new Promise<void>((done) => feed(chunksOf(mb), (last) => {
      store.handleOutput({ session_id: id, seq: ++seq, data: CHUNK })
      if (last) term.write('', done)
    })),
  )
  terminals.dispose(id)
  return seconds
}

// The stand-in host: numbered messages of four output events, counted
// against its backlog until acknowledged, as the development host does.
const HOST = `
const HIGH = 4 * 1024 * 1024
const chunk = ${JSON.stringify(CHUNK)}
let unacked = 0, sent = 0, total = 0, seq = 0, id = ''
const sizes = []
function pump() {
  while (sent < total && unacked < HIGH) {
    const events = []
    for (let k = 0; k < 4 && sent < total; k++, sent += chunk.length) events.push({ event: 'vesk:output', payload: { session_id: id, seq: ++seq, data: chunk } })
    const text = JSON.stringify({ events })
    unacked += text.length
    sizes.push(text.length)
    self.postMessage({ messages: [JSON.parse(text)] })
  }
}
self.onmessage = ({ data }) => {
  if ('open' in data) return self.postMessage({ open: true })
  if ('received' in data) return
  if ('ack' in data) {
    for (let i = 0; i < data.ack; i++) unacked -= sizes.shift()
    return pump()
  }
  const call = JSON.parse(data.send)
  ;({ id, bytes: total } = call.args)
  pump()
  self.postMessage({ messages: [{ id: call.id, ok: null }] })
}`

async function relay(mb: number) {
  const { id, term } = await sessionTerminal()
  const store = useSessionsStore()
  const worker = new Worker(URL.createObjectURL(new Blob([HOST], { type: 'text/javascript' })))
  const chunks = chunksOf(mb)
  let got = 0
  let done!: () => void
  const parsed = new Promise<void>((r) => (done = r))
  const host = relayTransport(worker, 'ws://bench', (events) => {
    for (const ev of events) {
      store.handleOutput(ev.payload as { session_id: string; seq: number; data: string })
      if (++got === chunks) term.write('', done)
    }
  }, belowLimit)
  const seconds = await timed(async () => {
    await host.call('start', { id, bytes: chunks * CHUNK.length })
    await parsed
  })
  worker.terminate()
  terminals.dispose(id)
  return seconds
}

async function bare(mb: number) {
  const el = document.getElementById('bare')!
  const term = new Terminal({ cols: COLS, rows: ROWS, scrollback: 10_000, fontSize: 14, lineHeight: 1.2 })
  term.open(el)
  const seconds = await timed(() => new Promise<void>((done) => feed(chunksOf(mb), (last) => term.write(CHUNK, last ? done : undefined))))
  term.dispose()
  return seconds
}

Object.assign(window, { __writePath: { page, relay, bare } })
