import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { SETTINGS_WAIT_MS, useOpenRouterStore } from './store'

describe('openRouter store', () => {
  beforeEach(freshPinia)
  afterEach(() => vi.useRealTimers())

  it('resolves a save with the next report and sends the key as typed', async () => {
    const core = fakeCore()
    const store = useOpenRouterStore()
    const saved = store.save(' sk-1 ')
    await flush()
    expect(core.named('set_openrouter_settings')[0].args).toEqual({ apiKey: ' sk-1 ' })
    expect(store.saving).toBe(true)
    store.onSettings({ api_key_set: true, api_key_source: 'config' })
    expect(await saved).toEqual({ api_key_set: true, api_key_source: 'config' })
    expect(store.saving).toBe(false)
  })

  it('a newer request replaces a pending one', async () => {
    fakeCore()
    const store = useOpenRouterStore()
    const load = store.load()
    const save = store.save('k')
    await expect(load).rejects.toThrow('OpenRouter settings request was replaced')
    store.onSettings({ api_key_set: true, api_key_source: 'config' })
    await expect(save).resolves.toMatchObject({ api_key_set: true })
  })

  it('times out after 12 s and leaves loading off', async () => {
    vi.useFakeTimers()
    fakeCore()
    const store = useOpenRouterStore()
    const load = store.load()
    const caught = load.catch((e) => e.message)
    vi.advanceTimersByTime(SETTINGS_WAIT_MS)
    expect(await caught).toBe('Timed out loading OpenRouter settings')
    expect(store.loading).toBe(false)
  })

  it('a report without a request only updates the settings', () => {
    fakeCore()
    const store = useOpenRouterStore()
    store.onSettings({ api_key_set: true, api_key_source: 'environment' })
    expect(store.settings).toEqual({ api_key_set: true, api_key_source: 'environment' })
  })
})
