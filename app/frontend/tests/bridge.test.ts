import { describe, expect, it, vi } from 'vitest'
import { devHostTransport, devHostUrl, pageReplaced, webkitTransport, type BridgeEvent } from '../src/bridge/transport'
import { setTransportForTests } from '../src/bridge'
import { openExternal } from '../src/lib/shell'

describe('the WebKit transport', () => {
  it('posts {cmd,args} and unwraps ok and err replies', async () => {
    const posted: string[] = []
    const handler = { postMessage: async (t: string) => (posted.push(t), JSON.parse(t).cmd === 'bad' ? '{"err":"no such command"}' : '{"ok":{"v":1}}') }
    const got: BridgeEvent[][] = []
    const t = webkitTransport(handler, (e) => got.push(e))
    expect(await t.call('list_sessions', {})).toEqual({ v: 1 })
    await expect(t.call('bad', {})).rejects.toBe('no such command')
    expect(JSON.parse(posted[0])).toEqual({ cmd: 'list_sessions', args: {} })
    window.__veskDeliver!([{ event: 'vesk:session-list', payload: { sessions: [] } }])
    expect(got).toEqual([[{ event: 'vesk:session-list', payload: { sessions: [] } }]])
  })

  it("returns the page's taken gate from deliver, for the shell to await before it counts the batch taken", async () => {
    const handler = { postMessage: async () => '{"ok":null}' }
    const got: BridgeEvent[][] = []
    let release!: () => void
    const gate = new Promise<void>((r) => (release = r))
    webkitTransport(handler, (e) => got.push(e), () => gate)
    let settled = false
    const answer = window.__veskDeliver!([{ event: 'vesk:output', payload: { data: 'x' } }])
    Promise.resolve(answer).then(() => (settled = true))
    // Delivered at once; counted taken only once the gate opens.
    expect(got).toHaveLength(1)
    await new Promise((r) => setTimeout(r, 0))
    expect(settled).toBe(false)
    release()
    await answer
    expect(settled).toBe(true)
  })
})

class FakeSocket {
  static last: FakeSocket
  sent: string[] = []
  listeners: Record<string, ((e: any) => void)[]> = {}
  constructor(public url: string) {
    FakeSocket.last = this
  }
  addEventListener(type: string, fn: (e: any) => void) {
    ;(this.listeners[type] ??= []).push(fn)
  }
  send(t: string) {
    this.sent.push(t)
  }
  fire(type: string, e: any = {}) {
    for (const fn of this.listeners[type] ?? []) fn(e)
  }
}

describe('the development host transport', () => {
  it('waits for the socket, matches replies by id and delivers event batches', async () => {
    const orig = globalThis.WebSocket
    ;(globalThis as any).WebSocket = FakeSocket
    try {
      const got: BridgeEvent[][] = []
      const t = devHostTransport('ws://127.0.0.1:1/bridge?secret=s', (e) => got.push(e))
      const ws = FakeSocket.last
      const a = t.call('one', { x: 1 })
      const b = t.call('two', {})
      ws.fire('open')
      await Promise.resolve()
      await Promise.resolve()
      const ids = ws.sent.map((s) => JSON.parse(s))
      expect(ids.map((m) => [m.cmd, m.args])).toEqual([['one', { x: 1 }], ['two', {}]])
      ws.fire('message', { data: JSON.stringify({ id: ids[1].id, err: 'Command two not allowed by ACL' }) })
      ws.fire('message', { data: JSON.stringify({ id: ids[0].id, ok: 5 }) })
      ws.fire('message', { data: JSON.stringify({ events: [{ event: 'vesk:output', payload: { seq: 1 } }] }) })
      ws.fire('message', { data: JSON.stringify({ replaced: true }) })
      expect(pageReplaced.value).toBe(true)
      pageReplaced.value = false
      expect(await a).toBe(5)
      await expect(b).rejects.toBe('Command two not allowed by ACL')
      expect(got).toEqual([[{ event: 'vesk:output', payload: { seq: 1 } }]])
      const c = t.call('three', {})
      ws.fire('close')
      await expect(c).rejects.toBe('development host bridge closed')
    } finally {
      globalThis.WebSocket = orig
    }
  })

  it('opens the bridge on the page host with the secret', () => {
    expect(devHostUrl({ protocol: 'http:', host: '127.0.0.1:4100' } as Location, 'a b')).toBe('ws://127.0.0.1:4100/bridge?secret=a%20b')
  })
})

// The development host's page is a browser tab and the host opens no URLs
// ("opening URLs is not available in the development host"): the tab opens them.
describe('external links', () => {
  it.each([
    { kind: 'webkit' as const, byShell: true },
    { kind: 'devhost' as const, byShell: false },
    { kind: 'none' as const, byShell: false },
  ])('in a $kind page the documentation opens through the shell: $byShell', async ({ kind, byShell }) => {
    const calls: string[] = []
    setTransportForTests({
      kind,
      call: async (cmd: string) => {
        calls.push(cmd)
        if (kind !== 'webkit') throw new Error('opening URLs is not available in the development host')
        return null
      },
    } as any)
    const open = vi.spyOn(window, 'open').mockImplementation(() => null)
    try {
      await openExternal('https://docs.example/')
      expect(calls).toEqual(byShell ? ['plugin:opener|open_url'] : [])
      expect(open.mock.calls).toEqual(byShell ? [] : [['https://docs.example/', '_blank', 'noopener,noreferrer']])
    } finally {
      open.mockRestore()
      setTransportForTests(null)
    }
  })
})
