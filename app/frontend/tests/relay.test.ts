import { afterEach, describe, expect, it } from 'vitest'
import { relayUrl, startRelay, type FromRelay, type ToRelay } from '../src/bridge/relay'
import { pageReplaced, relayTransport, type BridgeEvent } from '../src/bridge/transport'
import { belowLimit, noteParsed, noteWritten, PARSE_BACKLOG_LIMIT_CHARS, resetBacklogForTests, unparsedChars } from '../src/terminal/backlog'

class FakeSocket {
  sent: string[] = []
  listeners: Record<string, ((e: any) => void)[]> = {}
  constructor(public url: string) {}
  addEventListener(type: string, fn: (e: any) => void) {
    ;(this.listeners[type] ??= []).push(fn)
  }
  send(t: string) {
    this.sent.push(t)
  }
  fire(type: string, e: any = {}) {
    for (const fn of this.listeners[type] ?? []) fn(e)
  }
  host(msg: unknown) {
    this.fire('message', { data: JSON.stringify(msg) })
  }
}

const tick = () => new Promise((r) => setTimeout(r, 0))

/** The page's transport and the worker's relay joined by an asynchronous port, as across threads. */
function chain(taken: () => Promise<void> | void = () => {}) {
  let socket!: FakeSocket
  const toPage: ((e: MessageEvent<FromRelay>) => void)[] = []
  const posts: FromRelay[] = []
  const relay = startRelay(
    (url) => (socket = new FakeSocket(url)),
    (m) => (posts.push(m), setTimeout(() => toPage.forEach((fn) => fn({ data: structuredClone(m) } as MessageEvent<FromRelay>)))),
  )
  const worker = {
    postMessage: (m: ToRelay) => setTimeout(() => relay(structuredClone(m))),
    addEventListener: (type: string, fn: (e: any) => void) => void (type === 'message' && toPage.push(fn)),
  }
  const delivered: BridgeEvent[][] = []
  const t = relayTransport(worker, relayUrl('ws://127.0.0.1:1/bridge?secret=s'), (e) => delivered.push(e), taken)
  return { t, delivered, posts, socket: () => socket }
}

const output = (seq: number, data: string) => ({ event: 'vesk:output', payload: { session_id: 's', seq, data } })
const acks = (ws: FakeSocket) => ws.sent.map((s) => JSON.parse(s)).filter((m) => 'ack' in m).reduce((n, m) => n + m.ack, 0)

describe('the bridge through its worker', () => {
  afterEach(resetBacklogForTests)

  it('opens the acknowledging socket, sends calls made before it opened, and matches answers by id', async () => {
    const { t, socket } = chain()
    const a = t.call('one', { x: 1 })
    const b = t.call('two', {})
    await tick()
    const ws = socket()
    expect(ws.url).toBe('ws://127.0.0.1:1/bridge?secret=s&acks=1')
    ws.fire('open')
    await tick()
    await tick()
    const calls = ws.sent.map((s) => JSON.parse(s))
    expect(calls.map((m) => [m.cmd, m.args])).toEqual([['one', { x: 1 }], ['two', {}]])
    const refused = expect(b).rejects.toBe('Command two not allowed by ACL')
    ws.host({ id: calls[1].id, err: 'Command two not allowed by ACL' })
    ws.host({ id: calls[0].id, ok: 5 })
    expect(await a).toBe(5)
    await refused
    const c = t.call('three', {})
    await tick()
    ws.fire('close')
    await expect(c).rejects.toBe('development host bridge closed')
  })

  // The host hands its events to a newer page: this one hears of it, and the
  // notice is no event batch to acknowledge.
  it('a page the host replaced is told so, without an acknowledgement', async () => {
    pageReplaced.value = false
    const { delivered, socket } = chain()
    await tick()
    const ws = socket()
    ws.fire('open')
    ws.host({ events: [output(1, 'a')] })
    ws.host({ replaced: true })
    await tick()
    await tick()
    await tick()
    expect(pageReplaced.value).toBe(true)
    expect(delivered).toHaveLength(1)
    expect(acks(ws)).toBe(1)
    pageReplaced.value = false
  })

  it('delivers every event message whole and in order, including text split mid-character, and acknowledges each', async () => {
    const { delivered, socket } = chain()
    await tick()
    const ws = socket()
    ws.fire('open')
    // A surrogate pair and a multi-byte character cut at frame edges arrive as the host sent them.
    const frames = ['a\ud83d', '\ude00b', 'é\r\n', 'x'.repeat(70_000)]
    frames.forEach((d, i) => ws.host({ events: [output(i + 1, d), { event: 'vesk:session-updated', payload: { i } }] }))
    ws.fire('message', { data: 'not json' })
    await tick()
    await tick()
    expect(delivered.map((batch) => batch.map((e) => (e.payload as any).seq ?? (e.payload as any).i))).toEqual([[1, 0], [2, 1], [3, 2], [4, 3]])
    expect(delivered.map((batch) => (batch[0].payload as any).data).join('')).toBe(frames.join(''))
    await tick()
    await tick()
    expect(acks(ws)).toBe(4)
  })

  it('sends output that comes while the page has not taken the last post in one post, and anything else at once after it', async () => {
    const { t, delivered, posts, socket } = chain()
    await tick()
    const ws = socket()
    ws.fire('open')
    await tick()
    const answer = t.call('one', {})
    await tick()
    await tick()
    const id = JSON.parse(ws.sent[0]).id
    const sizes = () => posts.filter((p) => 'messages' in p).map((p) => (p as { messages: unknown[] }).messages.length)
    // The first goes at once; the next three wait for the page to take it.
    for (let i = 1; i <= 4; i++) ws.host({ events: [output(i, `o${i}`)] })
    expect(sizes()).toEqual([1])
    // An answer does not wait: it goes with the output before it, and ends that post.
    ws.host({ id, ok: 7 })
    ws.host({ events: [output(5, 'o5')] })
    expect(sizes()).toEqual([1, 4])
    expect(await answer).toBe(7)
    for (let i = 0; i < 4; i++) await tick()
    expect(sizes()).toEqual([1, 4, 1])
    expect(delivered.map((b) => (b[0].payload as any).data)).toEqual(['o1', 'o2', 'o3', 'o4', 'o5'])
    expect(acks(ws)).toBe(5)
    // Output held when the socket closes reaches the page before the close.
    ws.host({ events: [output(6, 'o6')] })
    ws.host({ events: [output(7, 'o7')] })
    ws.fire('close')
    for (let i = 0; i < 4; i++) await tick()
    expect(delivered.map((b) => (b[0].payload as any).data).slice(5)).toEqual(['o6', 'o7'])
    expect(posts.slice(-2)).toEqual([{ messages: [{ events: [output(7, 'o7')] }] }, { closed: true }])
  })

  it('holds acknowledgements while the emulators are behind, then sends those owed together', async () => {
    const { delivered, socket } = chain(belowLimit)
    await tick()
    const ws = socket()
    ws.fire('open')
    noteWritten(PARSE_BACKLOG_LIMIT_CHARS)
    for (let i = 1; i <= 3; i++) ws.host({ events: [output(i, 'x')] })
    await tick()
    await tick()
    await tick()
    expect(delivered).toHaveLength(3)
    expect(acks(ws)).toBe(0)
    noteParsed(1)
    await tick()
    await tick()
    expect(acks(ws)).toBe(3)
    expect(unparsedChars()).toBe(PARSE_BACKLOG_LIMIT_CHARS - 1)
  })
})

describe('the parse backlog', () => {
  afterEach(resetBacklogForTests)

  it('lets acknowledgements through below its limit and wakes them when parsing brings it below', async () => {
    expect(belowLimit()).toBeUndefined()
    noteWritten(PARSE_BACKLOG_LIMIT_CHARS + 10)
    let woke = false
    const waiting = belowLimit()!.then(() => (woke = true))
    noteParsed(5)
    await Promise.resolve()
    expect(woke).toBe(false)
    noteParsed(6)
    await waiting
    expect(woke).toBe(true)
    noteParsed(PARSE_BACKLOG_LIMIT_CHARS * 2)
    expect(unparsedChars()).toBe(0)
  })
})
