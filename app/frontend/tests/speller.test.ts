// The page's speller across a change of languages: each worker's answers stay
// with that worker, and no check reaches a worker before its dictionaries.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { checkWords, startSpeller, stopSpeller } from '../src/editor/spell/speller'

class FakeWorker {
  static all: FakeWorker[] = []
  onmessage: ((event: { data: any }) => void) | null = null
  received: any[] = []
  terminated = false
  constructor() {
    FakeWorker.all.push(this)
  }
  postMessage(message: any) {
    this.received.push(message)
  }
  terminate() {
    this.terminated = true
  }
  answer(type: string, extra: Record<string, unknown> = {}) {
    const m = this.received.find((x) => x.type === type && !x.answered)
    if (!m) throw new Error(`no ${type} request`)
    m.answered = true
    this.onmessage?.({ data: { id: m.id, ...extra } })
  }
  async waitFor(type: string) {
    await vi.waitFor(() => {
      if (!this.received.some((x) => x.type === type && !x.answered)) throw new Error(`waiting for ${type}`)
    })
  }
}

beforeEach(() => {
  FakeWorker.all = []
  vi.stubGlobal('Worker', FakeWorker)
  vi.stubGlobal('fetch', async () => new Response(new ArrayBuffer(4)))
})
afterEach(() => {
  stopSpeller()
  vi.unstubAllGlobals()
})

describe('the speller across a change of languages', () => {
  it('sends checks only after the worker has its dictionaries', async () => {
    void startSpeller(['en'], [])
    const [w] = FakeWorker.all
    const verdict = checkWords(['recieve', 'house'])
    await w.waitFor('init')
    expect(w.received.map((m) => m.type)).toEqual(['init'])
    w.answer('init')
    await w.waitFor('check')
    w.answer('check', { wrong: ['recieve'] })
    expect(await verdict).toEqual(new Set(['recieve']))
  })

  it('drops a check begun for the old languages and keeps no verdict from it', async () => {
    void startSpeller(['cs', 'en'], [])
    const [old] = FakeWorker.all
    const stale = checkWords(['kaufen'])
    void startSpeller(['de'], [])
    const [, now] = FakeWorker.all
    expect(old.terminated).toBe(true)
    expect(await stale).toBeNull()
    // The new worker gets one init, its own, and nothing before it.
    await now.waitFor('init')
    expect(now.received.map((m) => m.type)).toEqual(['init'])
    expect(now.received[0].dicts).toHaveLength(1)

    const fresh = checkWords(['kaufen', 'Hauss'])
    now.answer('init')
    await now.waitFor('check')
    now.answer('check', { wrong: ['Hauss'] })
    expect(await fresh).toEqual(new Set(['Hauss']))
  })

  it('answers null, not "all correct", when the dictionaries fail to load', async () => {
    void startSpeller(['en'], []).catch(() => {})
    const [w] = FakeWorker.all
    const verdict = checkWords(['recieve'])
    await w.waitFor('init')
    w.answer('init', { error: 'no memory' })
    expect(await verdict).toBeNull()
    expect(w.received.some((m) => m.type === 'check')).toBe(false)
  })
})
