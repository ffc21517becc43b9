// Feature modules fetched after the first screen: what they are asked before
// they have come waits and is handed over in order, through the real event
// hub and bridge.
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { getActivePinia } from 'pinia'
import { createMemoryHistory, createRouter } from 'vue-router'
import { fakeCore, flush, freshPinia } from './helpers'
import { later, loadLaterModules } from '../src/app/later'

vi.mock('../src/lib/toast', () => {
  const none = () => {}
  return { toast: Object.assign(none, { error: none, warning: none, info: none, success: none, loading: none, dismiss: none }) }
})

beforeEach(() => freshPinia())

// A fetch the test lets through (or fails) when it chooses.
function gate<M>() {
  const fetches: { resolve: (m: M) => void; reject: (e: Error) => void }[] = []
  const fetch = () => new Promise<M>((resolve, reject) => fetches.push({ resolve, reject }))
  return { fetches, fetch }
}

describe('a later module', () => {
  it('holds what it is asked until it has come, then runs it in the order asked', async () => {
    const { fetches, fetch } = gate<{ name: string }>()
    const mod = later(fetch)
    const seen: string[] = []
    mod.run((m) => seen.push(`first ${m.name}`))
    mod.run((m) => {
      seen.push(`second ${m.name}`)
      mod.run(() => seen.push('asked by the second'))
    })
    mod.run(() => seen.push('third'))
    expect([seen, fetches.length]).toEqual([[], 1])
    fetches[0].resolve({ name: 'm' })
    await mod.load()
    expect(seen).toEqual(['first m', 'second m', 'third', 'asked by the second'])
    mod.run(() => seen.push('once here, at once'))
    expect(seen.at(-1)).toBe('once here, at once')
    expect(fetches.length).toBe(1)
  })

  it('what only waits for it fetches nothing, and runs in its place once something has fetched it', async () => {
    const { fetches, fetch } = gate<string>()
    const mod = later(fetch)
    const seen: string[] = []
    mod.whenHere((m) => seen.push(`started with ${m}`))
    await flush()
    expect(fetches.length).toBe(0)
    mod.run((m) => seen.push(`an event for ${m}`))
    fetches[0].resolve('m')
    await mod.load()
    expect(seen).toEqual(['started with m', 'an event for m'])
  })

  it('a failed fetch keeps what waits and is tried again at the next call', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const { fetches, fetch } = gate<number>()
    const mod = later(fetch)
    const seen: number[] = []
    mod.run((m) => seen.push(m))
    fetches[0].reject(new Error('Failed to fetch dynamically imported module'))
    await flush()
    expect(seen).toEqual([])
    mod.run((m) => seen.push(m + 1))
    expect(fetches.length).toBe(2)
    fetches[1].resolve(41)
    await mod.load()
    expect(seen).toEqual([41, 42])
  })
})

describe('the event hub with later feature modules', () => {
  it('events heard before a store module has come reach the store in order, and a disconnect clears after them', async () => {
    const core = fakeCore()
    const { startEventHub, stopEventHub } = await import('../src/app/eventHub')
    await startEventHub(createRouter({ history: createMemoryHistory(), routes: [{ path: '/', component: {} }] }))
    try {
      const made = (id: string) => id in getActivePinia()!.state.value
      core.emit('vesk:ssh-connections', { connections: [{ id: 'c1', name: 'build box' }] })
      core.emit('vesk:ssh-connection-saved', { connection: { id: 'c2', name: 'test box' } })
      core.emit('vesk:ssh-connection-deleted', { id: 'c1' })
      core.emit('vesk:chat-list', { chats: [{ id: 'chat-1', title: 'a chat', updated_at: '2026-01-01T00:00:00Z' }] })
      core.emit('vesk:disconnected', { reason: 'closed by the user', category: 'user' })
      // Not yet made: their modules are on their way.
      expect([made('ssh'), made('chats')]).toEqual([false, false])
      await loadLaterModules()
      const { useSshStore } = await import('../src/features/ssh/store')
      const { useChatsStore } = await import('../src/features/chats/store')
      expect(useSshStore().connections.map((c) => c.id)).toEqual(['c2'])
      expect(useChatsStore().chats).toEqual([])
      // Once here, an event is taken at once.
      core.emit('vesk:chat-list', { chats: [{ id: 'chat-2', title: 'another', updated_at: '2026-01-02T00:00:00Z' }] })
      expect(useChatsStore().chats.map((c) => c.id)).toEqual(['chat-2'])
    } finally {
      stopEventHub()
    }
  })
})
