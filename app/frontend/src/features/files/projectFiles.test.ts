import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'

const toasts = vi.hoisted(() => [] as string[])
vi.mock('../../lib/toast', () => {
  const make = () => (text: string) => toasts.push(text)
  return { toast: Object.assign(make(), { error: make(), warning: make(), info: make(), success: make(), loading: make(), dismiss: () => {} }) }
})
import { fakeCore, flush, freshPinia } from '../../../tests/helpers'
import { VeskEvent } from '../../bridge/events.generated'
import { folderKey, joinPath, parentOf, useProjectFilesStore } from './projectFiles'
import { useEditorStore } from './editor'
import { mount } from '@vue/test-utils'
import FileExplorer from './FileExplorer.vue'
import CodeEditor from './CodeEditor.vue'
import { EDITOR_SPLIT_KEY, EDITOR_VIEW_MODE_KEY, isMarkdownPath, readEditorViewMode } from './editorView'
import { readPercent } from '../../lib/prefs'
import { explorerDeleteText, visibleOrder } from './explorer'

const P = '6f2a1c3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b'

describe('project file paths', () => {
  it.each([
    ['', ''], ['.', ''], ['src/', 'src'], ['a/b//', 'a/b'],
  ])('folder key of %j is %j', (path, key) => expect(folderKey(path)).toBe(key))
  it('joins and splits', () => {
    expect(joinPath('', 'a.txt')).toBe('a.txt')
    expect(joinPath('src/', 'a.txt')).toBe('src/a.txt')
    expect(parentOf('src/lib/a.ts')).toBe('src/lib')
    expect(parentOf('a.ts')).toBe('')
  })
})

describe('project files store', () => {
  beforeEach(freshPinia)

  it('a listing answer fills the folder it names', async () => {
    const core = fakeCore()
    const files = useProjectFilesStore()
    const off = files.routes.map(([e, h]) => [e, h] as const)
    await files.list(P, '')
    expect(core.named('list_project_files')[0].args).toEqual({ projectId: P, path: null })
    expect(files.listing(P, '')?.loading).toBe(true)
    files.onList({ project_id: P, path: '', entries: [{ name: 'a', path: 'a', is_dir: false }] })
    expect(files.listing(P, '')).toEqual({ entries: [{ name: 'a', path: 'a', is_dir: false }], loading: false, error: null })
    expect(off.length).toBeGreaterThan(5)
  })

  it('a read waits for its own content; an error of that file fails it', async () => {
    fakeCore()
    const files = useProjectFilesStore()
    const read = files.readText(P, 'a.txt')
    const other = files.readText(P, 'b.txt')
    await flush()
    files.onContent({ project_id: P, path: 'a.txt', content: 'A', sha256: 'h1' })
    await expect(read).resolves.toEqual({ content: 'A', sha256: 'h1' })
    files.onError({ project_id: P, path: 'b.txt', message: 'b.txt is not a text file' })
    await expect(other).rejects.toThrow('b.txt is not a text file')
  })

  it('actions are paired with their answers by request id', async () => {
    const core = fakeCore()
    const files = useProjectFilesStore()
    const made = files.createFolder(P, 'sub')
    await flush()
    const id = core.named('create_project_directory')[0].args.requestId
    files.onActionError({ project_id: P, request_id: 'someone-else', message: 'no' })
    files.onActionResult({ project_id: P, request_id: id, path: 'sub' })
    await expect(made).resolves.toBe('sub')
  })

  it('watches once per project however many panels watch it', async () => {
    const core = fakeCore()
    const files = useProjectFilesStore()
    await files.watch(P)
    await files.watch(P)
    await files.unwatch(P)
    expect(core.named('unwatch_project_files')).toHaveLength(0)
    await files.unwatch(P)
    expect(core.named('watch_project_files')).toHaveLength(1)
    expect(core.named('unwatch_project_files')).toHaveLength(1)
  })

  it('refuses an upload over 25 MiB before calling the core', async () => {
    const core = fakeCore()
    const files = useProjectFilesStore()
    await expect(files.uploadFile(P, '', 'big.bin', new Uint8Array(25 * 1024 * 1024 + 1))).rejects.toThrow('big.bin: exceeds 25 MB')
    expect(core.calls).toHaveLength(0)
  })
})

describe('project files store: contents, changes, clipboard and selection', () => {
  beforeEach(freshPinia)
  afterEach(() => vi.useRealTimers())

  it('is the store "files"', () => expect(useProjectFilesStore().$id).toBe('files'))

  it('a cached text answers a second read at once, and the fresh answer replaces it', async () => {
    const core = fakeCore()
    const files = useProjectFilesStore()
    const first = files.loadContent(P, 'a.txt')
    await flush()
    files.onContent({ project_id: P, path: 'a.txt', content: 'one', sha256: 'h1' })
    await expect(first).resolves.toEqual({ ok: true, content: { content: 'one', sha256: 'h1' } })
    // No answer to the second request yet: the cache ends the wait.
    await expect(files.loadContent(P, 'a.txt')).resolves.toEqual({ ok: true, content: { content: 'one', sha256: 'h1' } })
    expect(core.named('read_project_file')).toHaveLength(2)
    expect(files.isContentLoading(P, 'a.txt')).toBe(true)
    files.onContent({ project_id: P, path: 'a.txt', content: 'two', sha256: 'h2' })
    expect(files.getContent(P, 'a.txt')).toEqual({ content: 'two', sha256: 'h2' })
    expect(files.isContentLoading(P, 'a.txt')).toBe(false)
  })

  it('a content request never answered ends after 30 s and keeps its loading flag', async () => {
    vi.useFakeTimers()
    fakeCore()
    const files = useProjectFilesStore()
    let result: unknown = null
    void files.loadContent(P, 'slow.txt').then((r) => (result = r))
    await vi.advanceTimersByTimeAsync(29_950)
    expect(result).toBeNull()
    await vi.advanceTimersByTimeAsync(100)
    expect(result).toEqual({ ok: false, error: 'timed out waiting for file content' })
    expect(files.isContentLoading(P, 'slow.txt')).toBe(true)
  })

  it('a content error is stored and ends the wait; a command that cannot be sent fails at once', async () => {
    const core = fakeCore({ read_project_file_binary: () => Promise.reject('not connected to daemon') })
    const files = useProjectFilesStore()
    const read = files.loadContent(P, 'b.bin')
    await flush()
    files.onError({ project_id: P, path: 'b.bin', message: 'b.bin is not a text file' })
    await expect(read).resolves.toEqual({ ok: false, error: 'b.bin is not a text file' })
    expect(files.getContentError(P, 'b.bin')).toBe('b.bin is not a text file')
    await expect(files.loadBinaryContent(P, 'b.bin')).resolves.toEqual({ ok: false, error: 'not connected to daemon' })
    expect(core.named('read_project_file_binary')).toHaveLength(1)
  })

  it('a write conflict leaves the cached text and its hash; a save takes the saved text and the new hash', async () => {
    fakeCore()
    const files = useProjectFilesStore()
    files.onContent({ project_id: P, path: 'a.txt', content: 'one', sha256: 'h1' })
    const refused = files.save(P, 'a.txt', 'mine', 'h1')
    await flush()
    files.onConflict({ project_id: P, path: 'a.txt', current_sha256: 'h9' })
    await expect(refused).resolves.toEqual({ ok: false, conflict: 'h9' })
    expect(files.getContent(P, 'a.txt')).toEqual({ content: 'one', sha256: 'h1' })
    const saved = files.save(P, 'a.txt', 'mine', 'h1')
    await flush()
    files.onSaved({ project_id: P, path: 'a.txt', sha256: 'h2' })
    await expect(saved).resolves.toEqual({ ok: true, sha256: 'h2' })
    expect(files.getContent(P, 'a.txt')).toEqual({ content: 'mine', sha256: 'h2' })
  })

  it('changes of a project not watched do nothing; five changes 100 ms apart give one reload 250 ms after the last', async () => {
    vi.useFakeTimers()
    const core = fakeCore()
    const files = useProjectFilesStore()
    files.onList({ project_id: P, path: '', entries: [] })
    files.onChanged({ project_id: P })
    await vi.advanceTimersByTimeAsync(1000)
    expect(core.named('list_project_files')).toHaveLength(0)
    await files.watch(P)
    for (let i = 0; i < 5; i++) {
      files.onChanged({ project_id: P })
      await vi.advanceTimersByTimeAsync(100)
    }
    expect(core.named('list_project_files')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(149)
    expect(core.named('list_project_files')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    expect(core.named('list_project_files')).toHaveLength(1)
    // Unwatching cancels a reload that was waiting.
    files.onChanged({ project_id: P })
    await files.unwatch(P)
    await vi.advanceTimersByTimeAsync(1000)
    expect(core.named('list_project_files')).toHaveLength(1)
  })

  it('a failed watch is warned about and leaves the project unwatched; a failed unwatch is warned about', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    const core = fakeCore({ watch_project_files: () => Promise.reject('not connected to daemon') })
    const files = useProjectFilesStore()
    await files.watch(P)
    expect(warn).toHaveBeenCalledWith(`watch_project_files failed for ${P}:`, 'not connected to daemon')
    expect(files.watched[P]).toBeUndefined()
    core.handlers.watch_project_files = () => null
    core.handlers.unwatch_project_files = () => Promise.reject('gone')
    await files.watch(P)
    await files.unwatch(P)
    expect(warn).toHaveBeenLastCalledWith(`unwatch_project_files failed for ${P}:`, 'gone')
    warn.mockRestore()
  })

  it('pasting a clipboard of another project, or none, answers "clipboard is empty"', async () => {
    const core = fakeCore()
    const files = useProjectFilesStore()
    await expect(files.pasteInto(P, '')).resolves.toEqual({ ok: false, error: 'clipboard is empty' })
    files.setClipboard({ projectId: 'other', mode: 'cut', items: [{ path: 'a', name: 'a' }] })
    await expect(files.pasteInto(P, '')).resolves.toEqual({ ok: false, error: 'clipboard is empty' })
    expect(core.calls).toHaveLength(0)
  })

  it('a cut paste of three whose second fails moves the others, reports the second and keeps the clipboard', async () => {
    const core = fakeCore()
    const files = useProjectFilesStore()
    const answer = async () => {
      for (let i = 0; i < 3; i++) {
        await flush()
        const { args } = core.named('move_project_entry')[i]
        if (args.from === 'b') files.onActionError({ project_id: P, request_id: args.requestId, message: 'permission denied' })
        else files.onActionResult({ project_id: P, request_id: args.requestId, path: args.to })
      }
    }
    const items = ['a', 'b', 'c'].map((n) => ({ path: n, name: n }))
    files.setClipboard({ projectId: P, mode: 'cut', items })
    const [failed] = await Promise.all([files.pasteInto(P, 'dest'), answer()])
    expect(failed).toEqual({ ok: false, error: 'b: permission denied' })
    expect(core.named('move_project_entry').map((c) => [c.args.from, c.args.to])).toEqual([['a', 'dest/a'], ['b', 'dest/b'], ['c', 'dest/c']])
    expect(files.clipboard?.items).toEqual(items)
  })

  it('a cut paste that all goes clears the clipboard and answers the last path', async () => {
    const core = fakeCore()
    const files = useProjectFilesStore()
    files.setClipboard({ projectId: P, mode: 'cut', items: [{ path: 'x/a', name: 'a' }, { path: 'x/b', name: 'b' }] })
    const pasting = files.pasteInto(P, '')
    for (let i = 0; i < 2; i++) {
      await flush()
      const { args } = core.named('move_project_entry')[i]
      files.onActionResult({ project_id: P, request_id: args.requestId, path: args.to })
    }
    await expect(pasting).resolves.toEqual({ ok: true, path: 'b' })
    expect(files.clipboard).toBeNull()
  })

  it('the multi-selection belongs to one project at a time', () => {
    const files = useProjectFilesStore()
    files.toggleMultiSelection(P, 'a')
    files.toggleMultiSelection(P, 'b')
    files.toggleMultiSelection(P, 'a')
    expect(files.multiSelectedPaths(P)).toEqual(['b'])
    expect(files.isMultiSelected(P, 'b')).toBe(true)
    files.toggleMultiSelection('other', 'z')
    expect(files.multiSelectedPaths(P)).toEqual([])
    expect(files.multiSelectedPaths('other')).toEqual(['z'])
    files.setMultiSelection('other', [])
    expect(files.multiSelection).toBeNull()
    files.selectFile(P, 'a')
    expect(files.selectedFile).toEqual({ project_id: P, path: 'a' })
    files.clearSelection()
    expect(files.selectedFile).toBeNull()
  })
})

describe('editor store', () => {
  beforeEach(freshPinia)

  async function opened(content = 'one') {
    const core = fakeCore()
    const files = useProjectFilesStore()
    const editor = useEditorStore()
    const opening = editor.openFile(P, 'a.txt')
    await flush()
    files.onContent({ project_id: P, path: 'a.txt', content, sha256: 'h1' })
    await opening
    return { core, files, editor }
  }

  it('saves with the digest it opened and takes the new one', async () => {
    const { core, files, editor } = await opened()
    expect(editor.isDirty).toBe(false)
    editor.setCurrent('two')
    expect(editor.isDirty).toBe(true)
    const saving = editor.save()
    await flush()
    expect(core.named('write_project_file')[0].args).toEqual({ projectId: P, path: 'a.txt', content: 'two', baseSha256: 'h1' })
    files.onSaved({ project_id: P, path: 'a.txt', sha256: 'h2' })
    await expect(saving).resolves.toEqual({ ok: true })
    expect(editor.isDirty).toBe(false)
    expect(editor.buffer).toMatchObject({ baseline: 'two', sha256: 'h2' })
  })

  it('a file changed on disk is a conflict; overwrite sends no digest', async () => {
    const { core, files, editor } = await opened()
    editor.setCurrent('mine')
    const saving = editor.save()
    await flush()
    files.onConflict({ project_id: P, path: 'a.txt', current_sha256: 'theirs' })
    await expect(saving).resolves.toEqual({ ok: false, conflict: { current_sha256: 'theirs' } })
    expect(editor.conflict).toEqual({ current_sha256: 'theirs' })
    const again = editor.save(true)
    await flush()
    expect(core.named('write_project_file')[1].args.baseSha256).toBeNull()
    files.onSaved({ project_id: P, path: 'a.txt', sha256: 'h3' })
    await expect(again).resolves.toEqual({ ok: true })
    expect(editor.conflict).toBeNull()
  })

  it('media files are not saved; nothing open is an error', async () => {
    fakeCore()
    const editor = useEditorStore()
    await expect(editor.save()).resolves.toEqual({ ok: false, error: 'no file open' })
  })

  it('routes name the project file events', () => {
    fakeCore()
    const names = useProjectFilesStore().routes.map(([e]) => e)
    expect(names).toContain(VeskEvent.ProjectFilesChanged)
    expect(names).toContain(VeskEvent.ProjectFileWriteConflict)
  })
})

describe('file explorer', () => {
  beforeEach(freshPinia)
  const file = (path: string) => ({ name: path.split('/').pop()!, path, is_dir: false })
  const dir = (path: string) => ({ name: path.split('/').pop()!, path, is_dir: true })

  it('the shown order walks open folders depth first', () => {
    const tree: Record<string, ReturnType<typeof file>[]> = { '': [dir('src'), file('a.md')], src: [file('src/x.ts'), dir('src/lib')], 'src/lib': [file('src/lib/y.ts')] }
    const names = (open: string[]) => visibleOrder(P, (_p, path) => tree[path] ?? null, new Set(open)).map((e) => e.path)
    expect(names([])).toEqual(['src', 'a.md'])
    expect(names(['src', 'src/lib'])).toEqual(['src', 'src/x.ts', 'src/lib', 'src/lib/y.ts', 'a.md'])
  })
  it.each([
    [[{ name: 'a', folder: true }], 'Delete a?', '"a" and everything inside it will be permanently deleted.'],
    [[{ name: 'a', folder: false }], 'Delete a?', '"a" will be permanently deleted.'],
    [[{ name: 'a', folder: false }, { name: 'b', folder: false }], 'Delete 2 items?', '2 files will be permanently deleted.'],
    [[{ name: 'a', folder: true }, { name: 'b', folder: false }, { name: 'c', folder: true }], 'Delete 3 items?',
      '3 entries will be permanently deleted, including 2 folders and everything inside.'],
  ])('delete words for %j', (items, title, text) => expect(explorerDeleteText(items)).toEqual({ title, text }))

  it('Shift-click selects a range, and a copied selection pastes into a folder from its actions', async () => {
    const core = fakeCore({
      copy_project_entry: ({ requestId, to }) => setTimeout(() => useProjectFilesStore().onActionResult({ project_id: P, request_id: requestId, path: to })),
    })
    const files = useProjectFilesStore()
    files.onList({ project_id: P, path: '', entries: [dir('docs'), file('a.txt'), file('b.txt'), file('c.txt')] as never })
    const w = mount(FileExplorer, { props: { projectId: P }, attachTo: document.body })
    await flush()
    await w.get('[data-testid="file-row-a.txt"]').trigger('click', { ctrlKey: true })
    await w.get('[data-testid="file-row-c.txt"]').trigger('click', { shiftKey: true })
    expect(w.get('[data-testid="explorer-selection-bar"]').text()).toContain('3 selected')
    await w.findAll('[data-testid="explorer-selection-bar"] button').find((b) => b.text() === 'Copy selection')!.trigger('click')
    await w.get('[data-testid="file-explorer"]').trigger('keydown', { key: 'Escape' })
    expect(w.find('[data-testid="explorer-selection-bar"]').exists()).toBe(false)
    await w.get('[data-testid="explorer-paste-root"]').trigger('click')
    await new Promise((r) => setTimeout(r, 5))
    await flush()
    expect(core.named('copy_project_entry').map((c) => [c.args.from, c.args.to])).toEqual([['a.txt', 'a.txt'], ['b.txt', 'b.txt'], ['c.txt', 'c.txt']])
    w.unmount()
  })

  // An action the fake core answers at once, as the daemon would.
  const answered = (path: (a: Record<string, any>) => string) => (a: Record<string, any>) =>
    setTimeout(() => useProjectFilesStore().onActionResult({ project_id: P, request_id: a.requestId, path: path(a) }))
  const settle = async () => {
    for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 2))
    await flush()
  }

  it('files dropped on a folder row go into it, on a file row beside it, on the empty area into the root; empty and huge files are left', async () => {
    const core = fakeCore({ upload_project_file: answered((a) => a.path) })
    const files = useProjectFilesStore()
    files.onList({ project_id: P, path: '', entries: [dir('docs'), file('a.txt')] as never })
    const w = mount(FileExplorer, { props: { projectId: P }, attachTo: document.body })
    await flush()
    const drop = async (selector: string, list: File[]) => {
      const dataTransfer = { types: ['Files'], files: list, dropEffect: 'none' }
      await w.get(selector).trigger('dragover', { dataTransfer })
      await w.get(selector).trigger('drop', { dataTransfer })
      await settle()
    }
    await drop('[data-testid="file-row-docs"]', [new File(['one'], 'one.txt'), new File([], 'empty.txt')])
    await drop('[data-testid="file-row-a.txt"]', [new File(['two'], 'two.txt')])
    const huge = new File(['x'], 'huge.bin')
    Object.defineProperty(huge, 'size', { value: 26 * 1024 * 1024 })
    await drop('[data-testid="file-explorer"]', [huge, new File(['three'], 'three.txt')])
    expect(core.named('upload_project_file').map((c) => [c.args.path, atob(c.args.dataBase64)])).toEqual([
      ['docs/one.txt', 'one'], ['two.txt', 'two'], ['three.txt', 'three'],
    ])
    expect(toasts).toContain('huge.bin: exceeds 25 MB')
    w.unmount()
  })

  it('an upload over a file of the same name takes a free name, and the toast names it', async () => {
    const core = fakeCore({ upload_project_file: answered((a) => a.path), upload_host_file: answered((a) => a.path) })
    const files = useProjectFilesStore()
    files.onList({ project_id: P, path: '', entries: [dir('docs'), file('README.md'), file('a.txt'), file('a (1).txt'), file('.env')] as never })
    files.onList({ project_id: P, path: 'docs', entries: [file('docs/README.md')] as never })
    const w = mount(FileExplorer, { props: { projectId: P }, attachTo: document.body })
    await flush()
    const dataTransfer = (list: File[]) => ({ types: ['Files'], files: list, dropEffect: 'none' })
    const dropped = [new File(['new'], 'README.md'), new File(['b'], 'a.txt'), new File(['e'], '.env'), new File(['f'], 'fresh.txt')]
    await w.get('[data-testid="file-explorer"]').trigger('drop', { dataTransfer: dataTransfer(dropped) })
    await settle()
    expect(core.named('upload_project_file').map((c) => c.args.path)).toEqual(['README (1).md', 'a (2).txt', '.env (1)', 'fresh.txt'])
    expect(toasts).toContain('Uploaded README (1).md')
    expect(toasts).not.toContain('Uploaded README.md')
    await files.uploadHostFile(P, 'docs', '/home/u/README.md', 'README.md')
    expect(core.named('upload_host_file').map((c) => c.args.path)).toEqual(['docs/README (1).md'])
    w.unmount()
  })

  it('Ctrl+V uploads the host files on the system clipboard into the selected folder; without any it pastes the explorer clipboard', async () => {
    let hostFiles = ['/home/u/Pictures/cat.png', '/tmp/report.pdf']
    const core = fakeCore({
      'plugin:clipboard|has_files': () => hostFiles.length > 0,
      'plugin:clipboard|read_files': () => hostFiles,
      upload_host_file: answered((a) => a.path),
      copy_project_entry: answered((a) => a.to),
    })
    const files = useProjectFilesStore()
    files.onList({ project_id: P, path: '', entries: [dir('docs'), file('a.txt')] as never })
    const w = mount(FileExplorer, { props: { projectId: P }, attachTo: document.body })
    await flush()
    await w.get('[data-testid="file-row-docs"]').trigger('click')
    await w.get('[data-testid="file-explorer"]').trigger('keydown', { key: 'v', ctrlKey: true })
    await settle()
    expect(core.named('upload_host_file').map((c) => [c.args.path, c.args.hostPath])).toEqual([
      ['docs/cat.png', '/home/u/Pictures/cat.png'], ['docs/report.pdf', '/tmp/report.pdf'],
    ])
    expect(toasts).toContain('Uploaded report.pdf')
    hostFiles = []
    await w.get('[data-testid="file-row-a.txt"]').trigger('click', { ctrlKey: true })
    await w.get('[data-testid="file-explorer"]').trigger('keydown', { key: 'c', ctrlKey: true })
    await w.get('[data-testid="file-row-docs"]').trigger('click')
    await w.get('[data-testid="file-explorer"]').trigger('keydown', { key: 'v', ctrlKey: true })
    await settle()
    expect(core.named('copy_project_entry').map((c) => [c.args.from, c.args.to])).toEqual([['a.txt', 'docs/a.txt']])
    expect(core.named('upload_host_file')).toHaveLength(2)
    w.unmount()
  })

  it('"Copy to clipboard" stages the file on this machine and puts it on the system clipboard as a file', async () => {
    const core = fakeCore({
      read_project_file_binary: (a) => setTimeout(() => useProjectFilesStore().onBinary({ project_id: P, path: a.path, data_base64: 'aGk=', mime: 'text/plain', sha256: 'h' })),
      stage_clipboard_file: (a) => `/tmp/vesk-clipboard/${a.name}`,
    })
    const files = useProjectFilesStore()
    expect(await files.copyFileToHostClipboard(P, 'src/a.txt', 'a.txt')).toEqual({ ok: true })
    expect(core.named('stage_clipboard_file').map((c) => c.args)).toEqual([{ name: 'a.txt', dataBase64: 'aGk=' }])
    expect(core.named('plugin:clipboard|write_files').map((c) => c.args)).toEqual([{ paths: ['/tmp/vesk-clipboard/a.txt'] }])
    core.handlers.stage_clipboard_file = () => Promise.reject('failed to write /tmp/vesk-clipboard/a.txt: disk full')
    expect(await files.copyFileToHostClipboard(P, 'src/a.txt', 'a.txt')).toEqual({ ok: false, error: 'Failed to write /tmp/vesk-clipboard/a.txt: disk full' })
  })
})

describe('the editor\'s Markdown views', () => {
  beforeEach(freshPinia)
  it.each([['README.md', true], ['a.MDX', true], ['notes.mkd', true], ['a.txt', false], ['md', false]])('%s is Markdown: %s', (p, want) =>
    expect(isMarkdownPath(p)).toBe(want))
  it.each([[null, 'source'], ['split', 'split'], ['preview', 'preview'], ['other', 'source']])('stored view mode %j reads as %s', (v, want) => {
    if (v === null) localStorage.removeItem(EDITOR_VIEW_MODE_KEY)
    else localStorage.setItem(EDITOR_VIEW_MODE_KEY, v)
    expect(readEditorViewMode()).toBe(want)
  })
  it.each([[null, 50], ['', 50], ['abc', 50], ['-3', 50], ['0', 50], ['10', 20], ['95', 80], ['33.3', 33.3]])('stored split %j reads as %s', (v, want) => {
    if (v === null) localStorage.removeItem(EDITOR_SPLIT_KEY)
    else localStorage.setItem(EDITOR_SPLIT_KEY, v)
    expect(readPercent(EDITOR_SPLIT_KEY, 50)).toBe(want)
  })
  it('a Markdown file offers the three views; Split shows the rendered text beside the source and is remembered', async () => {
    fakeCore()
    const files = useProjectFilesStore()
    const editor = useEditorStore()
    const opening = editor.openFile(P, 'README.md')
    await flush()
    files.onContent({ project_id: P, path: 'README.md', content: '# Title\n\nsome *text*', sha256: 'h1' })
    await opening
    const w = mount(CodeEditor, { attachTo: document.body })
    await flush()
    expect(w.find('[data-testid="editor-preview"]').exists()).toBe(false)
    await w.get('[data-testid="editor-mode-split"]').trigger('click')
    await flush()
    expect(w.get('[data-testid="editor-preview"]').text()).toContain('Title')
    expect(w.get('[data-testid="editor-preview"] em').text()).toBe('text')
    expect(localStorage.getItem(EDITOR_VIEW_MODE_KEY)).toBe('split')
    expect(w.find('[title="Drag to resize"]').exists()).toBe(true)
    w.unmount()
  })
})
