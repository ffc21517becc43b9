import { beforeEach, describe, expect, it } from 'vitest'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { freeName, fsJoin, fsParent, useFilesFsStore } from './filesFs'
import {
  LOCATION_KEY, entrySize, previewKind, readLocation, actionTargets, clipToast, copiedPathsToast, deleteText, keepListed,
  noSelection, pasteLabel, selectRange, skippedFoldersToast, toggleOne, withCount,
} from './fsView'
import { downloadTo, pickSaveTarget } from './saveTarget'
import { setTransportForTests } from '../../bridge'
import { useClusterStore } from '../cluster/store'
import { progressText } from './downloadProgress'
import { isValidName } from './FileNameDialog.vue'

describe('node paths', () => {
  it.each([
    ['/home/u/', '/home'], ['/home', '/'], ['C:/Users', 'C:/'], ['C:/', null], ['/', null], ['', null],
  ])('the parent of %j is %j', (path, parent) => expect(fsParent(path)).toBe(parent))
  it.each([['/', 'a', '/a'], ['C:/', 'a', 'C:/a'], ['/x', 'a', '/x/a'], ['', 'a', '/a']])('%j joined with %j is %j', (f, n, p) =>
    expect(fsJoin(f, n)).toBe(p))
  it('a taken upload name gets the first free number before its extension', () => {
    expect(freeName('a.txt', ['a.txt', 'a (1).txt'])).toBe('a (2).txt')
    expect(freeName('.env', ['.env'])).toBe('.env (1)')
    expect(freeName('new.txt', ['a.txt'])).toBe('new.txt')
  })
})

describe('the Files page rules', () => {
  beforeEach(freshPinia)
  it('a stored location is read back; anything else starts at the home folder', () => {
    localStorage.setItem(LOCATION_KEY, JSON.stringify({ nodeId: 'n', path: '/srv' }))
    expect(readLocation()).toEqual({ nodeId: 'n', path: '/srv' })
    localStorage.setItem(LOCATION_KEY, '{not json')
    expect(readLocation()).toEqual({ nodeId: '', path: '' })
  })
  it.each([[0, ''], [512, '512 B'], [1536, '1.5 KB'], [20 * 1024 * 1024, '20 MB']])('size %d reads %j', (n, text) => expect(entrySize(n)).toBe(text))
  it('a 2 MiB text file is too large to preview; media names load as bytes', () => {
    expect(previewKind({ name: 'big.log', path: '/big.log', kind: 'file', size: 2 * 1024 * 1024 })).toBe('large')
    expect(previewKind({ name: 'p.PNG', path: '/p.PNG', kind: 'file', size: 10 })).toBe('binary')
    expect(previewKind({ name: 'main.rs', path: '/main.rs', kind: 'file', size: 10 })).toBe('text')
  })
  it.each([['a.txt', true], ['  ', false], ['a/b', false], ['a\\b', false], ['.', false], ['..', false]])('name %j valid: %s', (n, ok) =>
    expect(isValidName(n)).toBe(ok))
  it('progress reads as a percentage, or as the size without a total', () => {
    expect(progressText('big.bin', 5, 10)).toBe('Downloading big.bin… 50%')
    expect(progressText('big.bin', 2048, 0)).toBe('Downloading big.bin… 2.0 KB')
  })
})

describe('node file store actions', () => {
  beforeEach(freshPinia)
  // An answer names the connected node by its id, which the page knows only
  // once the cluster status has arrived.
  it.each([['as the connected node', ''], ['by an id the page does not know yet', 'n-1']])(
    'a save ends with the saved hash, a conflict, or the error of that file, answered %s',
    async (_, node) => {
      const core = fakeCore()
      const s = useFilesFsStore()
      const saved = s.saveTextContent('', '/a.txt', 'x', 'old')
      await flush()
      expect(core.named('fs_write_text')[0].args).toEqual({ path: '/a.txt', content: 'x', baseSha256: 'old', nodeId: null })
      s.onFsSaved({ node_id: node, path: '/a.txt', sha256: 'new' })
      await expect(saved).resolves.toEqual({ ok: true, sha256: 'new' })
      const conflict = s.saveTextContent('', '/a.txt', 'y', 'new')
      s.onFsWriteConflict({ node_id: node, path: '/a.txt', current_sha256: 'other' })
      await expect(conflict).resolves.toEqual({ ok: false, conflictWith: 'other' })
      const failed = s.saveTextContent('', '/a.txt', 'z', 'new')
      s.onFsError({ node_id: node, path: '/a.txt', message: 'permission denied' })
      await expect(failed).resolves.toEqual({ ok: false, error: 'permission denied' })
    },
  )
  it('an action is ended by its own request id and re-lists only a folder already shown', async () => {
    const core = fakeCore()
    const s = useFilesFsStore()
    s.onFsList({ node_id: '', path: '/w', parent: '/', entries: [] })
    const made = s.createFile('', '/w/new.txt')
    await flush()
    const { requestId } = core.named('fs_create_file')[0].args
    s.onFsActionResult({ node_id: '', request_id: 'someone-else', path: '/x' })
    s.onFsActionResult({ node_id: '', request_id: requestId, path: '/w/new.txt' })
    await expect(made).resolves.toEqual({ ok: true, path: '/w/new.txt' })
    expect(core.named('fs_list').map((c) => c.args.path)).toEqual(['/w'])
    const failed = s.deleteEntry('', '/elsewhere/f')
    await flush()
    s.onFsActionError({ node_id: '', request_id: core.named('fs_delete')[0].args.requestId, message: 'no such file' })
    await expect(failed).resolves.toEqual({ ok: false, error: 'no such file' })
    expect(core.named('fs_list')).toHaveLength(1)
  })
  // Before the cluster status arrives the page cannot tell that the id an
  // answer names is the connected node's own.
  it('listings that name a node the page does not know yet end the waits of the connected node', async () => {
    fakeCore()
    const s = useFilesFsStore()
    void s.list('', '')
    void s.list('', '/repo')
    await flush()
    s.onFsList({ node_id: 'n-1', path: '/root', parent: '/', entries: [] })
    expect(s.lastResolved.get('')).toBe('/root')
    s.onFsList({ node_id: 'n-1', path: '/repo', parent: '/', entries: [{ name: 'README.md', path: '/repo/README.md', kind: 'file', size: 1 }] })
    expect(s.getListing('', '/root')?.path).toBe('/root')
    expect(s.getListing('', '/repo')?.entries.map((e) => e.name)).toEqual(['README.md'])
    expect([s.isListing('', ''), s.isListing('', '/repo')]).toEqual([false, false])
    void s.list('', '/gone')
    await flush()
    s.onFsError({ node_id: 'n-1', path: '/gone', message: 'no such directory' })
    expect([s.getListError('', '/gone'), s.isListing('', '/gone')]).toEqual(['no such directory', false])
  })
  it('an answer of a node the page does not know is its own when nothing waits at the connected node', async () => {
    fakeCore()
    const s = useFilesFsStore()
    void s.list('n-2', '/srv')
    await flush()
    s.onFsList({ node_id: 'n-2', path: '/srv', parent: '/', entries: [] })
    expect([s.getListing('n-2', '/srv')?.path, s.getListing('', '/srv'), s.lastResolved.has('')]).toEqual(['/srv', null, false])
  })
  // A remembered node that left the cluster: the connected daemon answers
  // for it, under its own id and, for the home folder, its own home path.
  it.each([
    ['the home folder', '', '/root'],
    ['a folder', '/srv/data', '/srv/data'],
  ])('an error the connected daemon sends for a node it cannot reach ends the wait for %s there', async (_, asked, answered) => {
    fakeCore()
    useClusterStore().handleClusterStatus({ cluster: { node_id: 'self', display_name: 'Desk', peers: [] } as never })
    const s = useFilesFsStore()
    void s.list('gone', asked)
    await flush()
    s.onFsError({ node_id: 'self', path: answered, message: 'unknown node gone' })
    expect([s.isListing('gone', asked), s.getListError('gone', asked)]).toEqual([false, 'unknown node gone'])
    expect(s.getListError('', answered)).toBeNull()
  })
  it('an error of the connected node for its own request stays its own', async () => {
    fakeCore()
    useClusterStore().handleClusterStatus({ cluster: { node_id: 'self', display_name: 'Desk', peers: [] } as never })
    const s = useFilesFsStore()
    void s.list('gone', '/srv')
    void s.list('', '/srv')
    await flush()
    s.onFsError({ node_id: 'self', path: '/srv', message: 'no such directory' })
    expect([s.getListError('', '/srv'), s.isListing('gone', '/srv')]).toEqual(['no such directory', true])
  })
  it('a root cannot be renamed and sends nothing', async () => {
    const core = fakeCore()
    await expect(useFilesFsStore().renameEntry('', '/', 'x')).resolves.toEqual({ ok: false, error: 'cannot rename a filesystem root' })
    expect(core.calls.filter((c) => c.cmd === 'fs_move')).toHaveLength(0)
  })
  it('an upload takes a free name in the listed folder', async () => {
    const core = fakeCore()
    const s = useFilesFsStore()
    s.onFsList({ node_id: '', path: '/w', parent: '/', entries: [{ name: 'a.txt', path: '/w/a.txt', kind: 'file', size: 1 }] })
    void s.uploadFile('', '/w', 'a.txt', 'eA==')
    await flush()
    expect(core.named('fs_upload')[0].args.path).toBe('/w/a (1).txt')
  })
})

describe('the Files page\'s selection', () => {
  const order = ['/a', '/b', '/c', '/d']
  const paths = (s: { paths: Set<string> }) => [...s.paths].sort()
  it('Ctrl toggles and anchors; Shift selects the range from the anchor in listing order', () => {
    let s = toggleOne(noSelection(), '/c')
    s = selectRange(s, order, '/a')
    expect(paths(s)).toEqual(['/a', '/b', '/c'])
    expect(s.anchor).toBe('/c')
    s = toggleOne(s, '/b')
    expect(paths(s)).toEqual(['/a', '/c'])
    expect(s.anchor).toBe('/b')
  })
  it('Shift-clicking a row whose anchor a refresh removed selects only that row', () => {
    let s = toggleOne(noSelection(), '/gone')
    s = keepListed(s, order)
    expect(paths(s)).toEqual([])
    expect(paths(selectRange(s, order, '/c'))).toEqual(['/c'])
  })
  it('an action on a row of a larger selection applies to the selection in listing order; else to the row', () => {
    const rows = order.map((path) => ({ path }))
    const s = { paths: new Set(['/d', '/b']), anchor: '/b' }
    expect(actionTargets(rows, s, rows[3]).map((r) => r.path)).toEqual(['/b', '/d'])
    expect(actionTargets(rows, s, rows[0]).map((r) => r.path)).toEqual(['/a'])
  })
  it.each([
    [withCount('Delete', 1), 'Delete'], [withCount('Delete', 3), 'Delete (3)'],
    [pasteLabel([{ path: '/a', name: 'a' }]), 'Paste "a"'], [pasteLabel([{ path: '/a', name: 'a' }, { path: '/b', name: 'b' }]), 'Paste 2 items'],
    [clipToast('copy', [{ path: '/a', name: 'a.txt' }]), 'Copied a.txt'], [clipToast('cut', [{ path: '/a', name: 'a' }, { path: '/b', name: 'b' }]), 'Cut 2 items'],
    [copiedPathsToast(1), 'Copied path'], [copiedPathsToast(4), 'Copied 4 paths'],
    [skippedFoldersToast(1), 'Skipped 1 folder'], [skippedFoldersToast(2), 'Skipped 2 folders'],
    [deleteText([{ name: 'x' }]).text, 'Permanently delete "x"? This cannot be undone.'],
    [deleteText([{ name: 'x' }, { name: 'y' }]).title, 'Delete entries'],
    [deleteText([{ name: 'x' }, { name: 'y' }]).text, 'Permanently delete 2 entries? This cannot be undone.'],
  ])('%j', (got, want) => expect(got).toBe(want))
})

describe('the save-target picker', () => {
  it('in the desktop shell asks the save dialog; a chosen path goes to the app core, no choice is a cancel', async () => {
    const core = fakeCore({ 'plugin:dialog|save': () => '/home/me/Downloads/a.bin' })
    expect(await pickSaveTarget('a.bin')).toEqual({ kind: 'path', path: '/home/me/Downloads/a.bin' })
    expect(core.named('plugin:dialog|save')[0].args).toEqual({ options: { defaultPath: 'a.bin' } })
    const sent: string[] = []
    const r = await downloadTo('a.bin', { loadBinary: async () => ({ data_base64: '' }), toPath: async (d) => sent.push(d), toDownloads: async () => 'x' })
    expect(r).toEqual({ ok: true, path: '/home/me/Downloads/a.bin' })
    expect(sent).toEqual(['/home/me/Downloads/a.bin'])
    core.handlers['plugin:dialog|save'] = () => null
    expect(await downloadTo('a.bin', { loadBinary: async () => ({ data_base64: '' }), toPath: async () => 0, toDownloads: async () => 'x' })).toEqual({ ok: false, cancelled: true })
  })
  it('a plain browser without a save-file picker downloads through a link; a failure is the capitalised error', async () => {
    setTransportForTests({ kind: 'none', call: async () => null } as never)
    expect(await pickSaveTarget('a.txt')).toEqual({ kind: 'web-anchor' })
    const made: string[] = []
    URL.createObjectURL = () => 'blob:x'
    URL.revokeObjectURL = () => {}
    const click = HTMLAnchorElement.prototype.click
    HTMLAnchorElement.prototype.click = function (this: HTMLAnchorElement) { made.push(this.download) }
    try {
      expect(await downloadTo('a.txt', { loadBinary: async () => ({ data_base64: btoa('hi') }), toPath: async () => 0, toDownloads: async () => 'x' })).toEqual({ ok: true, path: 'a.txt' })
      expect(made).toEqual(['a.txt'])
      expect(await downloadTo('a.txt', { loadBinary: async () => { throw new Error('no such file') }, toPath: async () => 0, toDownloads: async () => 'x' }))
        .toEqual({ ok: false, error: 'No such file' })
    } finally {
      HTMLAnchorElement.prototype.click = click
    }
  })
  it('the Android shell picks the place; its answer comes through the page\'s callback', async () => {
    const w = window as unknown as Record<string, unknown>
    w.VeskAndroid = {
      pickSaveLocation: (id: string) => void setTimeout(() => (w.__veskOnSaveLocationPicked as (i: string, u: string) => void)(id, 'content://x')),
      saveToUri: (host: string, uri: string) => `ok: ${uri}#${host}`,
    }
    fakeCore({})
    try {
      expect(await downloadTo('a.txt', { loadBinary: async () => ({ data_base64: '' }), toPath: async () => 0, toDownloads: async () => '/dl/a.txt' }))
        .toEqual({ ok: true, path: 'content://x#/dl/a.txt' })
    } finally {
      delete w.VeskAndroid
    }
  })
})

describe('the Files page\'s address field', () => {
  beforeEach(freshPinia)
  it('a path typed before the home folder\'s answer arrives is kept; an untouched field shows the home folder', async () => {
    fakeCore()
    const { mount } = await import('@vue/test-utils')
    const FilesView = (await import('./FilesView.vue')).default
    const fs = useFilesFsStore()
    const field = (w: any) => w.get('[data-testid="fs-path"]').element as HTMLInputElement
    const { useConnectionStore } = await import('../connection/store')
    useConnectionStore().connected = true
    const typedFirst = mount(FilesView, { attachTo: document.body })
    await flush()
    await typedFirst.get('[data-testid="fs-path"]').setValue('/srv/repo')
    fs.onFsList({ node_id: '', path: '/home/u', entries: [] } as never)
    await flush()
    expect(field(typedFirst).value).toBe('/srv/repo')
    typedFirst.unmount()

    freshPinia()
    fakeCore()
    useConnectionStore().connected = true
    const untouched = mount(FilesView, { attachTo: document.body })
    await flush()
    useFilesFsStore().onFsList({ node_id: '', path: '/home/u', entries: [] } as never)
    await flush()
    expect(field(untouched).value).toBe('/home/u')
    untouched.unmount()

    // Text pasted into the empty field, focused before the answer came,
    // must not land after the home folder's path.
    freshPinia()
    fakeCore()
    useConnectionStore().connected = true
    const focused = mount(FilesView, { attachTo: document.body })
    await flush()
    field(focused).focus()
    useFilesFsStore().onFsList({ node_id: '', path: '/home/u', entries: [] } as never)
    await flush()
    expect(field(focused).value).toBe('')
    focused.unmount()
  })
})

describe('the file-name dialog', () => {
  beforeEach(() => {
    freshPinia()
    document.body.innerHTML = ''
  })
  it.each([
    ['notes.tar.gz', [0, 9]],
    ['README', [0, 6]],
    ['.env', [0, 4]],
  ])('opened on %s selects the part before the last dot', async (initialValue, range) => {
    const { mount } = await import('@vue/test-utils')
    const FileNameDialog = (await import('./FileNameDialog.vue')).default
    const w = mount(FileNameDialog, { props: { open: false, title: 'Rename', label: 'New name', initialValue }, attachTo: document.body })
    await w.setProps({ open: true })
    for (let i = 0; i < 5; i++) await flush()
    const field = document.querySelector<HTMLInputElement>('[data-testid="file-name-input"]')!
    expect(document.activeElement).toBe(field)
    expect([field.selectionStart, field.selectionEnd]).toEqual(range)
    w.unmount()
  })
})
