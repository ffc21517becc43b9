import { beforeEach, describe, expect, it } from 'vitest'
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { freeName, fsJoin, fsParent, useFilesFsStore } from '../../stores/filesFs'
import { LOCATION_KEY, entrySize, previewKind, readLocation } from './fsView'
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
  it('a save ends with the saved hash, a conflict, or the error of that file', async () => {
    const core = fakeCore()
    const s = useFilesFsStore()
    const saved = s.saveTextContent('', '/a.txt', 'x', 'old')
    await flush()
    expect(core.named('fs_write_text')[0].args).toEqual({ path: '/a.txt', content: 'x', baseSha256: 'old', nodeId: null })
    s.onFsSaved({ node_id: '', path: '/a.txt', sha256: 'new' })
    await expect(saved).resolves.toEqual({ ok: true, sha256: 'new' })
    const conflict = s.saveTextContent('', '/a.txt', 'y', 'new')
    s.onFsWriteConflict({ node_id: '', path: '/a.txt', current_sha256: 'other' })
    await expect(conflict).resolves.toEqual({ ok: false, conflictWith: 'other' })
    const failed = s.saveTextContent('', '/a.txt', 'z', 'new')
    s.onFsError({ node_id: '', path: '/a.txt', message: 'permission denied' })
    await expect(failed).resolves.toEqual({ ok: false, error: 'permission denied' })
  })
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
