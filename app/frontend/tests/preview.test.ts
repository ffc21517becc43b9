import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { mount } from '@vue/test-utils'
import { nextTick } from 'vue'
import { fakeCore, flush, freshPinia } from './helpers'
import FilePreviewOverlay from '../src/components/FilePreviewOverlay.vue'
import {
  closePreview, enterPreview, firstLines, hoverLink, leaveLink, pinLink, placePreview, preview,
} from '../src/terminal/preview'
import { useClusterStore } from '../src/features/cluster/store'
import { CONTENT_TIMEOUT_TEXT, useFilesFsStore } from '../src/features/files/filesFs'

const VIEW = { width: 1000, height: 800 }

describe('preview placement', () => {
  it.each([
    // [anchor, expected]
    ['below a link with room', { left: 100, top: 200, bottom: 218 }, { left: 100, width: 420, top: 222, maxHeight: 800 - 8 - 222 }],
    ['below when little room but less above', { left: 100, top: 100, bottom: 118 }, { top: 122 }],
    ['above when under 180 px are left below', { left: 100, top: 640, bottom: 658 }, { bottom: 800 - 636, maxHeight: 636 - 8 }],
    ['below with exactly 180 px left', { left: 100, top: 602, bottom: 620 }, { top: 624 }],
    ['pushed in from the right edge', { left: 900, top: 10, bottom: 28 }, { left: 1000 - 8 - 420 }],
    ['kept 8 px from the left edge', { left: -40, top: 10, bottom: 28 }, { left: 8 }],
  ])('%s', (_, anchor, expected) => {
    expect(placePreview(anchor, VIEW)).toMatchObject(expected)
  })

  it('a narrow window gives a narrower preview 8 px from both edges', () => {
    expect(placePreview({ left: 50, top: 10, bottom: 28 }, { width: 300, height: 600 })).toMatchObject({ left: 8, width: 284 })
  })

  it('the first lines of a text', () => {
    expect(firstLines('a\nb\nc\n', 3)).toEqual({ lines: ['a', 'b', 'c'], truncated: false })
    expect(firstLines('a\nb\nc\nd', 3)).toEqual({ lines: ['a', 'b', 'c'], truncated: true })
    expect(firstLines('', 3)).toEqual({ lines: [''], truncated: false })
  })
})

const target = (path = '/w/a.txt') => ({ path, nodeId: 'standalone', nodeLabel: 'standalone', anchor: { left: 10, top: 10, bottom: 28 } })

describe('hover, leave and pin', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    closePreview()
  })
  afterEach(() => vi.useRealTimers())

  it('shows after 250 ms of hover and hides 250 ms after leaving', () => {
    hoverLink(target())
    vi.advanceTimersByTime(249)
    expect(preview.value).toBeNull()
    vi.advanceTimersByTime(1)
    expect(preview.value?.path).toBe('/w/a.txt')
    leaveLink()
    vi.advanceTimersByTime(249)
    expect(preview.value).not.toBeNull()
    vi.advanceTimersByTime(1)
    expect(preview.value).toBeNull()
  })

  it('a short hover shows nothing; entering the preview keeps it', () => {
    hoverLink(target())
    vi.advanceTimersByTime(100)
    leaveLink()
    vi.advanceTimersByTime(1000)
    expect(preview.value).toBeNull()
    hoverLink(target())
    vi.advanceTimersByTime(250)
    leaveLink()
    vi.advanceTimersByTime(100)
    enterPreview()
    vi.advanceTimersByTime(1000)
    expect(preview.value?.path).toBe('/w/a.txt')
  })

  it('a click pins at once; a pinned preview stays on leave and on hovering another link', () => {
    pinLink(target())
    expect(preview.value).toMatchObject({ path: '/w/a.txt', pinned: true })
    leaveLink()
    hoverLink(target('/w/b.txt'))
    vi.advanceTimersByTime(1000)
    expect(preview.value).toMatchObject({ path: '/w/a.txt', pinned: true })
  })
})

describe('the preview overlay', () => {
  let core: ReturnType<typeof fakeCore>
  beforeEach(() => {
    freshPinia()
    core = fakeCore()
    closePreview()
  })

  const lines = (n: number) => Array.from({ length: n }, (_, i) => `line ${i + 1}`).join('\n') + '\n'

  it('names the file, its path and node, and shows the first 60 lines of a text file', async () => {
    useClusterStore().handleClusterStatus({ cluster: { node_id: 'n-local', display_name: 'box' } })
    const w = mount(FilePreviewOverlay, { attachTo: document.body })
    preview.value = { ...target('/w/long.log'), nodeId: 'n-local', nodeLabel: 'box', pinned: false }
    await flush()
    expect(w.text()).toContain('Loading preview...')
    // The connected node is asked for as null; its answer names it by id.
    expect(core.named('fs_read_text')[0].args).toEqual({ path: '/w/long.log', nodeId: null })
    useFilesFsStore().onFsText({ node_id: 'n-local', path: '/w/long.log', content: lines(61), sha256: 'x' })
    await flush()
    await nextTick()
    expect(w.get('.preview-name').text()).toBe('long.log')
    expect(w.get('[data-testid="file-preview-path"]').text()).toBe('/w/long.log')
    expect(w.get('[data-testid="file-preview-node"]').text()).toBe('Node: box')
    const shown = w.get('[data-testid="file-preview-text"]').text().split('\n')
    expect(shown.length).toBe(60)
    expect(shown.at(-1)).toBe('line 60')
    expect(w.get('[data-testid="file-preview-truncated"]').text()).toBe('Truncated - open the file to see the rest.')
    w.unmount()
  })

  it('a file of exactly 60 lines is not truncated; an error shows its text', async () => {
    const w = mount(FilePreviewOverlay, { attachTo: document.body })
    preview.value = { ...target('/w/short.md'), pinned: false }
    await flush()
    useFilesFsStore().onFsText({ node_id: 'some-node-id', path: '/w/short.md', content: lines(60), sha256: 'x' })
    await flush()
    await nextTick()
    expect(w.get('[data-testid="file-preview-text"]').text().split('\n').length).toBe(60)
    expect(w.find('[data-testid="file-preview-truncated"]').exists()).toBe(false)

    preview.value = { ...target('/w/gone.txt'), pinned: false }
    await flush()
    useFilesFsStore().onFsError({ node_id: 'some-node-id', path: '/w/gone.txt', message: 'no such file: /w/gone.txt' })
    await flush()
    await nextTick()
    expect(w.get('[data-testid="file-preview-error"]').text()).toBe('no such file: /w/gone.txt')
    w.unmount()
  })

  it('other files have no preview; an image gets a player from its bytes', async () => {
    const w = mount(FilePreviewOverlay, { attachTo: document.body })
    preview.value = { ...target('/w/archive.tar.gz'), pinned: false }
    await nextTick()
    expect(w.text()).toContain('No preview for this file type')
    expect(core.calls.length).toBe(0)

    preview.value = { ...target('/w/dot.png'), pinned: false }
    await flush()
    expect(core.named('fs_read_binary')[0].args).toEqual({ path: '/w/dot.png', nodeId: null })
    useFilesFsStore().onFsBinary({ node_id: 'n', path: '/w/dot.png', data_base64: 'iVBORw0KGgo=', mime: 'image/png', sha256: 'x' })
    await vi.waitFor(() => expect(w.find('img').exists()).toBe(true), { timeout: 60_000 })
    expect(w.get('img').attributes('src')).toMatch(/^blob:/)
    w.unmount()
  })

  it('Escape closes; scrolling or resizing closes only an unpinned preview; a pinned touch preview is centred', async () => {
    const w = mount(FilePreviewOverlay, { attachTo: document.body })
    preview.value = { ...target('/w/a.txt'), pinned: false }
    await nextTick()
    window.dispatchEvent(new Event('scroll'))
    expect(preview.value).toBeNull()
    pinLink(target('/w/a.txt'))
    await nextTick()
    window.dispatchEvent(new Event('scroll'))
    window.dispatchEvent(new Event('resize'))
    expect(preview.value).not.toBeNull()
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }))
    expect(preview.value).toBeNull()

    vi.spyOn(window, 'matchMedia').mockImplementation((q: string) => ({ matches: q === '(pointer: coarse)' }) as MediaQueryList)
    pinLink(target('/w/a.txt'))
    await nextTick()
    expect(w.get('[data-testid="file-preview"]').classes()).toContain('centred')
    await w.get('[data-testid="file-preview-backdrop"]').trigger('click')
    expect(preview.value).toBeNull()
    w.unmount()
  })
})

describe('the node file store', () => {
  beforeEach(() => {
    freshPinia()
  })

  it('a failing command ends the read with its error; no answer ends it after 30 s', async () => {
    fakeCore({ fs_read_text: () => Promise.reject('not connected to daemon') })
    const files = useFilesFsStore()
    expect(await files.loadTextContent('', '/a.txt')).toEqual({ ok: false, error: 'Not connected to daemon' })
    expect(files.isContentLoading('', '/a.txt')).toBe(false)

    fakeCore()
    vi.useFakeTimers()
    try {
      const pending = files.loadTextContent('n2', '/b.txt')
      await vi.advanceTimersByTimeAsync(30_000)
      expect(await pending).toEqual({ ok: false, error: CONTENT_TIMEOUT_TEXT })
    } finally {
      vi.useRealTimers()
    }
  })

  it('keeps contents of other nodes apart and sends their ids', async () => {
    const core = fakeCore()
    useClusterStore().handleClusterStatus({ cluster: { node_id: 'local-id', peers: [{ id: 'peer-1' }] } })
    const files = useFilesFsStore()
    const local = files.loadTextContent('standalone', '/same.txt')
    const remote = files.loadTextContent('peer-1', '/same.txt')
    await flush()
    expect(core.named('fs_read_text').map((c) => c.args.nodeId)).toEqual([null, 'peer-1'])
    useFilesFsStore().onFsText({ node_id: 'peer-1', path: '/same.txt', content: 'remote', sha256: 'r' })
    useFilesFsStore().onFsText({ node_id: 'local-id', path: '/same.txt', content: 'local', sha256: 'l' })
    expect((await local).ok && (await local as any).value.content).toBe('local')
    expect((await remote).ok && (await remote as any).value.content).toBe('remote')
  })
})
