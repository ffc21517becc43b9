import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { useProjectFilesStore } from './projectFiles'
import { LISTING_WAIT_MS, useDevServersStore } from './devServers'
import { CONTENT_LOST_TEXT, CONTENT_TIMEOUT_TEXT, useFilesFsStore } from './filesFs'
import { pageBus } from '../../lib/bus'

const P = '6f2a1c3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b'
const manifest = { name: 'package.json', path: 'package.json', is_dir: false }

describe('run panel scans', () => {
  beforeEach(freshPinia)

  it('a rescan asked while a scan lists the folder sees the folder as it is after the change', async () => {
    const core = fakeCore({ load_project_runners: () => [] })
    const files = useProjectFilesStore()
    const dev = useDevServersStore()
    const first = dev.ensureLoaded(P)
    await vi.waitFor(() => expect(core.named('list_project_files')).toHaveLength(1))
    // The manifest is written, and a rescan asked, before the first
    // listing's answer (which does not hold it yet) comes.
    const again = dev.reload(P)
    await flush()
    files.onList({ project_id: P, path: '', entries: [] })
    await vi.waitFor(() => expect(core.named('list_project_files')).toHaveLength(2))
    files.onList({ project_id: P, path: '', entries: [manifest] })
    await vi.waitFor(() => expect(core.named('read_project_file')).toHaveLength(1))
    files.onContent({ project_id: P, path: 'package.json', content: JSON.stringify({ scripts: { dev: 'vite' } }), sha256: 'h' })
    await Promise.all([first, again])
    expect(dev.getRunners(P).map((r) => r.label)).toEqual(['dev'])
    expect(dev.isLoading(P)).toBe(false)
  })

  it('rescans asked while one runs make one more scan', async () => {
    const core = fakeCore({ load_project_runners: () => [] })
    const files = useProjectFilesStore()
    const dev = useDevServersStore()
    const first = dev.reload(P)
    const later = [dev.reload(P), dev.reload(P), dev.reload(P)]
    await vi.waitFor(() => expect(core.named('list_project_files')).toHaveLength(1))
    files.onList({ project_id: P, path: '', entries: [] })
    await vi.waitFor(() => expect(core.named('list_project_files')).toHaveLength(2))
    files.onList({ project_id: P, path: '', entries: [] })
    await Promise.all([first, ...later])
    expect(core.named('list_project_files')).toHaveLength(2)
  })

  describe('a listing waited for', () => {
    afterEach(() => vi.useRealTimers())

    // Each case: what happens while the scan waits for the root's listing,
    // and how the scan ends.
    const cases = [
      { name: 'answered just before the limit, it is used', wait: LISTING_WAIT_MS - 100, answer: true, error: null, runners: ['dev'] },
      { name: 'unanswered by the limit, the scan fails with its text', wait: LISTING_WAIT_MS + 100, answer: false, error: 'Timed out listing the project root', runners: [] },
      { name: 'the connection lost, the scan fails at once with the reason', wait: 0, lose: true, answer: false, error: 'Connection lost while listing the project root', runners: [] },
    ]
    it.each(cases)('$name', async (c) => {
      vi.useFakeTimers()
      const core = fakeCore({ load_project_runners: () => [] })
      const files = useProjectFilesStore()
      const dev = useDevServersStore()
      let ended = false
      const scan = dev.reload(P).then(() => (ended = true))
      await vi.advanceTimersByTimeAsync(0)
      expect(core.named('list_project_files')).toHaveLength(1)
      expect(dev.isLoading(P)).toBe(true)
      if (c.lose) pageBus.emit('connection-reset', { hard: false })
      await vi.advanceTimersByTimeAsync(c.wait)
      if (c.answer) {
        expect(dev.isLoading(P)).toBe(true)
        files.onList({ project_id: P, path: '', entries: [manifest] })
        await vi.advanceTimersByTimeAsync(100)
        files.onContent({ project_id: P, path: 'package.json', content: JSON.stringify({ scripts: { dev: 'vite' } }), sha256: 'h' })
      }
      // A poll's step at most after the loss: nowhere near the limit.
      await vi.advanceTimersByTimeAsync(100)
      expect(ended).toBe(true)
      await scan
      expect(dev.getError(P)).toBe(c.error)
      expect(dev.getRunners(P).map((r) => r.label)).toEqual(c.runners)
      expect(dev.isLoading(P)).toBe(false)
    })
  })
})

describe('file contents waited for, when the connection is lost meanwhile', () => {
  beforeEach(freshPinia)
  afterEach(() => vi.useRealTimers())

  // Each store's read: it ends at once with the reason, not at the limit;
  // without a loss the limit still holds.
  const reads = [
    { name: 'a project file', read: () => useProjectFilesStore().loadContent(P, 'a.txt') },
    { name: 'a node file', read: () => useFilesFsStore().loadTextContent('', '/srv/a.txt') },
  ]
  it.each(reads)('$name', async ({ read }) => {
    vi.useFakeTimers()
    fakeCore()
    let lost: unknown = null
    void read().then((r) => (lost = r))
    await vi.advanceTimersByTimeAsync(200)
    expect(lost).toBeNull()
    pageBus.emit('connection-reset', { hard: false })
    await vi.advanceTimersByTimeAsync(100)
    expect(lost).toEqual({ ok: false, error: CONTENT_LOST_TEXT })

    let timedOut: unknown = null
    void read().then((r) => (timedOut = r))
    await vi.advanceTimersByTimeAsync(29_900)
    expect(timedOut).toBeNull()
    await vi.advanceTimersByTimeAsync(200)
    expect(timedOut).toEqual({ ok: false, error: CONTENT_TIMEOUT_TEXT })
  })
})
