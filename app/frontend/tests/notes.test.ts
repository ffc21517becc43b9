// The notes renderer, its name rules and the notes store against a host
// that answers commands as the app core does (events come later).
import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createNoteRenderer, escapeHtml, outlineOf, parseLinkBody, slugify, tagsOf } from '../src/editor/markdown/noteMarkdown'
import { wordsOf } from '../src/editor/spell/words'
import { keyArg, uniqueName, useNotesStore } from '../src/features/notes/store'
import { resolveName, sectionOf } from '../src/features/notes/names'
import { actionForChord, binding, resetBinding, setBinding } from '../src/features/notes/keybindings'
import { collapsedOf, fontSizeOf, useNotesPrefs, viewModeOf } from '../src/features/notes/prefs'
import { highlightParts, matchCount, previewLines, resultCount } from '../src/features/notes/search'
import { backgroundMenu, canMoveInto, fullPath, rowMenu, visibleEntries } from '../src/features/notes/tree'
import { setTransportForTests } from '../src/bridge'

// happy-dom's parser does not round-trip what DOMPurify writes; the
// sanitiser is checked in Chromium (e2e), the renderer's own markup here.
const render = createNoteRenderer({ sanitize: (html) => html })

describe('note Markdown', () => {
  it('escapes and slugs as the links and headings need', () => {
    expect(escapeHtml(`<a href="x">'&'</a>`)).toBe('&lt;a href=&quot;x&quot;&gt;&#39;&amp;&#39;&lt;/a&gt;')
    expect(slugify('Hello, World!')).toBe('hello-world')
    expect(slugify('A   --   B')).toBe('a-b')
    expect(render('# Hello, World!')).toContain('<h1 id="hello-world">')
  })

  it('renders wiki links with their heading and label', () => {
    expect(parseLinkBody('Project Plan#Goals|plan')).toEqual({ target: 'Project Plan', heading: 'Goals', label: 'plan' })
    expect(parseLinkBody('Project Plan#Goals').label).toBe('Project Plan > Goals')
    const html = render('see [[Project Plan#Goals|plan]]')
    expect(html).toContain('class="note-wikilink"')
    expect(html).toContain('data-wikilink="Project Plan"')
    expect(html).toContain('data-heading="Goals"')
    expect(html).toContain('>plan</a>')
  })

  it('marks vault images pending and keeps external ones', () => {
    expect(render('![a](img/a.png)')).toContain('data-note-src="img/a.png"')
    expect(render('![a](https://x.org/a.png)')).toContain('src="https://x.org/a.png"')
    expect(render('![a](//x.org/a.png)')).not.toContain('data-note-src')
    expect(render('![[diagram.png]]')).toContain('data-note-embed-src="diagram.png"')
    expect(render('![[Other#Setup]]')).toContain('data-embed-heading="Setup"')
  })

  it('renders callouts, math, tags and marks diagrams', () => {
    const callout = render('> [!warning]\n> careful')
    expect(callout).toContain('note-callout note-callout-warning')
    expect(callout).toContain('<div class="note-callout-title">Warning</div>')
    expect(callout).toContain('careful')
    expect(render('> [!mine] Mine\n> body')).toContain('>Mine</div>')
    expect(render('$$\nx^2\n$$')).toContain('katex-display')
    expect(render('costs $5 and $6')).not.toContain('katex')
    expect(render('inline $a+b$ math')).toContain('katex')
    expect(render('a #todo/later tag')).toContain('data-tag="todo/later"')
    expect(render('year #2024')).not.toContain('note-tag')
    expect(render('```mermaid\ngraph TD; A-->B\n```')).toContain('class="note-mermaid-source"')
    expect(render('```js\nlet a = 1\n```')).toContain('hljs language-js')
  })

  it('finds the outline and tags outside code fences', () => {
    const text = '# Top\ntext #one\n```\n# not a heading #two\n```\n## Sub ##\n#release2 and #2024'
    expect(outlineOf(text)).toEqual([
      { depth: 1, text: 'Top', slug: 'top', line: 1 },
      { depth: 2, text: 'Sub', slug: 'sub', line: 6 },
    ])
    expect(tagsOf(text)).toEqual(['one', 'release2'])
  })
})

describe('spell checking words', () => {
  it('leaves out acronyms, CamelCase, single letters, links, tags and code', () => {
    const words = wordsOf('NASA iPhone I teh [[Linkk]] #tagg https://exmple.org dont’ wrld', [[0, 0]]).map((w) => w.word)
    expect(words).toEqual(['teh', 'dont', 'wrld'])
  })
})

describe('vault names', () => {
  const entries = [
    { name: 'diagram.png', path: 'assets/diagram.png', kind: 'file' as const, size: 1 },
    { name: 'Other.md', path: 'notes/Other.md', kind: 'file' as const, size: 1 },
  ]
  it('resolves by path, relative to the open note, then by base name', () => {
    expect(resolveName('diagram.png', 'notes/a.md', entries)).toBe('assets/diagram.png')
    expect(resolveName('Other', 'notes/a.md', entries)).toBe('notes/Other.md')
    expect(resolveName('Missing', 'notes/a.md', entries)).toBeNull()
  })
  it('picks unique names and the key arguments of the settings', () => {
    const taken = new Set(['f/a.png', 'f/a copy.png'])
    expect(uniqueName('f', 'x/a.png', taken)).toBe('f/a copy 2.png')
    expect(uniqueName('', 'b.md', taken)).toBe('b.md')
    expect(keyArg('', false, true)).toBeNull()
    expect(keyArg('', true, true)).toBe('')
    expect(keyArg('AK', false, true)).toBe('AK')
  })
})

describe('notes store', () => {
  let calls: { cmd: string; args: any }[]
  beforeEach(() => {
    setActivePinia(createPinia())
    calls = []
    setTransportForTests({ kind: 'test', call: async (cmd: string, args: any) => (calls.push({ cmd, args }), null) } as any)
  })

  it('saves on the last base and shows a conflict, keeping the text', async () => {
    const s = useNotesStore()
    await s.openNote('a.md')
    expect(calls.at(-1)).toEqual({ cmd: 'read_note', args: { path: 'a.md', nodeId: null } })
    s.onNoteContent({ node_id: null, path: 'a.md', content: 'one', sha256: 'h1' })
    s.setCurrent('two')
    expect(s.isDirty).toBe(true)
    await s.save()
    expect(calls.at(-1)!.args).toMatchObject({ path: 'a.md', content: 'two', baseSha256: 'h1' })
    s.onNoteWriteConflict({ node_id: null, path: 'a.md', current_sha256: 'h9' })
    expect(s.conflict).toEqual({ current_sha256: 'h9' })
    expect(s.current).toBe('two')
    await s.overwrite()
    expect(calls.at(-1)!.args.baseSha256).toBeNull()
    s.onNoteSaved({ node_id: null, path: 'a.md', sha256: 'h2' })
    expect(s.conflict).toBeNull()
    expect(s.isDirty).toBe(false)
  })

  it('ignores listings of another node and refuses a folder into itself', async () => {
    const s = useNotesStore()
    s.onNoteList({ node_id: 'other', entries: [{ name: 'x', path: 'x', kind: 'file', size: 0 }], vault_dir: '/v' })
    expect(s.entries).toEqual([])
    await s.moveInto('a', 'a/c')
    expect(s.lastError).toBe('Cannot move a folder into itself')
    expect(calls).toEqual([])
  })

  it('shows a note that is not UTF-8 as a file attachment', async () => {
    const s = useNotesStore()
    await s.openNote('blob.md')
    s.onNoteError({ node_id: null, path: 'blob.md', message: 'blob.md is not valid UTF-8' })
    await Promise.resolve()
    expect(calls.at(-1)).toEqual({ cmd: 'read_note_binary', args: { path: 'blob.md', nodeId: null } })
    s.onNoteBinary({ node_id: null, path: 'blob.md', data_base64: 'AAEC', mime: 'application/octet-stream' })
    await new Promise((r) => setTimeout(r, 0))
    expect(s.openBinary).toMatchObject({ kind: 'file', size: 3, mime: 'application/octet-stream' })
  })

  it('an empty search sends nothing', async () => {
    const s = useNotesStore()
    await s.search('   ')
    expect(calls).toEqual([])
    expect(s.searchHits).toEqual([])
  })
})

describe('notes store: tabs, reveal, clipboard and reads', () => {
  let calls: { cmd: string; args: any }[]
  const file = (path: string) => ({ name: path.split('/').pop()!, path, kind: 'file' as const, size: 1 })
  const dir = (path: string) => ({ name: path.split('/').pop()!, path, kind: 'dir' as const, size: 0 })
  beforeEach(() => {
    setActivePinia(createPinia())
    localStorage.clear()
    calls = []
    setTransportForTests({ kind: 'test', call: async (cmd: string, args: any) => (calls.push({ cmd, args }), null) } as any)
  })
  /** Answers the last action request as the daemon does. */
  const confirmLast = (s: ReturnType<typeof useNotesStore>) => s.onNoteActionResult({ node_id: null, request_id: calls.at(-1)!.args.requestId })
  const until = async (pred: () => boolean) => {
    while (!pred()) await new Promise((r) => setTimeout(r, 0))
  }

  it('opens at a position, and closing the middle tab opens the one that took its place', async () => {
    const s = useNotesStore()
    await s.openNote('a.md')
    await s.openNote('b.md')
    await s.openNoteAt('c.md', 4, 2)
    expect(s.pendingReveal).toEqual({ path: 'c.md', line: 4, column: 2 })
    await s.openNote('b.md')
    expect(s.pendingReveal).toBeNull()
    s.closeTab('b.md')
    expect(s.openTabs).toEqual(['a.md', 'c.md'])
    expect(s.openPath).toBe('c.md')
    expect(JSON.parse(localStorage.getItem('vesk-notes-open-tabs')!)).toEqual(['a.md', 'c.md'])
    s.closeTab('a.md')
    s.closeTab('c.md')
    expect(s.openPath).toBeNull()
    expect(localStorage.getItem('vesk-notes-active-tab')).toBeNull()
  })

  it('pastes a cut entry by renaming it to a free name, a copy by copying', async () => {
    const s = useNotesStore()
    s.onNoteList({ node_id: null, entries: [dir('a'), file('a/n.md'), dir('b'), file('b/n.md')], vault_dir: '/v' })
    s.setClipboard('a/n.md', 'file', 'copy')
    const copied = s.pasteInto('b')
    await until(() => calls.some((c) => c.cmd === 'copy_note'))
    expect(calls.at(-1)).toMatchObject({ cmd: 'copy_note', args: { from: 'a/n.md', to: 'b/n copy.md' } })
    confirmLast(s)
    await copied
    expect(s.clipboard).not.toBeNull()
    s.setClipboard('a', 'dir', 'cut')
    calls = []
    await s.pasteInto('a/deeper')
    expect(s.lastError).toBe('Cannot paste a folder into itself')
    expect(calls).toEqual([])
    const cut = s.pasteInto('b')
    await until(() => calls.some((c) => c.cmd === 'rename_note'))
    expect(calls.at(-1)).toMatchObject({ cmd: 'rename_note', args: { from: 'a', to: 'b/a' } })
    confirmLast(s)
    await cut
    expect(s.clipboard).toBeNull()
  })

  it('renaming a folder takes the open tabs inside it along', async () => {
    const s = useNotesStore()
    await s.openNote('work/todo.md')
    const done = s.renameNote('work', 'archive/work')
    confirmLast(s)
    await done
    expect(s.openTabs).toEqual(['archive/work/todo.md'])
    expect(s.openPath).toBe('archive/work/todo.md')
  })

  it('reads another note once, shares the wait, caches it until a save or a change', async () => {
    const s = useNotesStore()
    const first = s.readNoteText('other.md')
    const second = s.readNoteText('other.md')
    expect(calls.filter((c) => c.cmd === 'read_note')).toHaveLength(1)
    s.onNoteContent({ node_id: null, path: 'other.md', content: 'text', sha256: 'h' })
    expect(await Promise.all([first, second])).toEqual(['text', 'text'])
    await s.readNoteText('other.md')
    expect(calls.filter((c) => c.cmd === 'read_note')).toHaveLength(1)
    s.onNoteSaved({ node_id: null, path: 'other.md', sha256: 'h2' })
    void s.readNoteText('other.md')
    expect(calls.filter((c) => c.cmd === 'read_note')).toHaveLength(2)
    s.onNoteError({ node_id: null, path: 'other.md', message: 'gone' })
    const failed = s.readNoteText('missing.md')
    s.onNoteError({ node_id: null, path: 'missing.md', message: 'no such note' })
    expect(await failed).toBeNull()
  })

  it('a one-shot search leaves the interactive one alone, and backlinks keep the first link of each other note', async () => {
    const s = useNotesStore()
    await s.search('plan')
    const interactive = calls.at(-1)!.args.requestId
    const found = s.findBacklinks('projects/Plan.md')
    await until(() => calls.filter((c) => c.cmd === 'search_notes').length === 2)
    const once = calls.at(-1)!
    expect(once.args.query).toBe('Plan')
    const hit = (path: string, line_text: string, line = 1) => ({ path, line, column: 1, line_text, before: [], after: [] })
    s.onNoteSearchResults({
      node_id: null,
      request_id: once.args.requestId,
      hits: [
        hit('a.md', 'see [[Plan]] here'),
        hit('a.md', 'again [[Plan#Goals]]', 2),
        hit('projects/Plan.md', 'self [[Plan]]'),
        hit('b.md', 'the plan, not a link'),
        hit('c.md', '![[ projects/Plan | p ]]'),
        hit('d.md', '[[Planning]]'),
      ],
    })
    expect((await found).map((h) => [h.path, h.line])).toEqual([['a.md', 1], ['c.md', 1]])
    expect(s.searching).toBe(true)
    expect(s.searchHits).toEqual([])
    s.onNoteSearchResults({ node_id: null, request_id: interactive, hits: [hit('x.md', 'plan')] })
    expect(s.searchHits).toHaveLength(1)
  })

  it('the editor commands reach the editor that registered them', () => {
    const s = useNotesStore()
    const did: string[] = []
    s.editorSelectAll()
    s.registerEditorCommands(() => did.push('all'), () => did.push('delete'))
    s.editorSelectAll()
    s.editorDeleteSelection()
    s.unregisterEditorCommands()
    s.editorSelectAll()
    expect(did).toEqual(['all', 'delete'])
  })
})

describe('notes key bindings', () => {
  beforeEach(() => localStorage.clear())
  it('uses defaults, overrides (null unbinds) and resets', () => {
    expect(binding('new-file')).toBe('Mod+N')
    expect(binding('collapse-all')).toBeNull()
    expect(actionForChord('Mod+Shift+F')).toBe('search')
    setBinding('collapse-all', 'Mod+Shift+N')
    // new-folder comes first in the table and still holds the chord.
    expect(actionForChord('Mod+Shift+N')).toBe('new-folder')
    setBinding('new-folder', null)
    expect(binding('new-folder')).toBeNull()
    expect(actionForChord('Mod+Shift+N')).toBe('collapse-all')
    expect(JSON.parse(localStorage.getItem('vesk-notes-keybindings')!)).toEqual({ 'collapse-all': 'Mod+Shift+N', 'new-folder': null })
    resetBinding('new-folder')
    resetBinding('collapse-all')
    expect(binding('new-folder')).toBe('Mod+Shift+N')
    expect(localStorage.getItem('vesk-notes-keybindings')).toBe('{}')
  })
})

describe('notes preferences', () => {
  beforeEach(() => localStorage.clear())
  it.each([
    [null, 13], ['', 13], ['x', 13], ['7', 8], ['14.6', 15], ['40', 32],
  ])('font size %j reads as %i', (raw, px) => expect(fontSizeOf(raw)).toBe(px))
  it('reads the view mode and the folded folders, and folds a fresh vault once', () => {
    expect(viewModeOf('preview')).toBe('preview')
    expect(viewModeOf('both')).toBe('split')
    expect(collapsedOf('{bad')).toEqual(new Set())
    const prefs = useNotesPrefs()
    prefs.seeFolders([])
    expect(localStorage.getItem('vesk-notes-collapsed-dirs')).toBeNull()
    prefs.seeFolders(['a', 'a/b'])
    expect(prefs.collapsed.value).toEqual(new Set(['a', 'a/b']))
    prefs.setCollapsed(new Set(['a/b']))
    prefs.seeFolders(['a', 'a/b', 'c'])
    expect(prefs.collapsed.value).toEqual(new Set(['a/b']))
    // After a reload the stored set rules.
    expect(useNotesPrefs().collapsed.value).toEqual(new Set(['a/b']))
  })
})

describe('notes search dialog pieces', () => {
  it.each([
    ['a Plan and a plan', 'plan', ['a ', 'Plan', ' and a ', 'plan']],
    ['a Plan and a plan', 'Plan', ['a ', 'Plan', ' and a plan']],
    ['nothing here', 'x', ['nothing here']],
  ])('highlights %j for %j', (text, query, parts) => {
    expect(highlightParts(text, query).map((p) => p.text)).toEqual(parts)
    expect(highlightParts(text, query).map((p) => p.text).join('')).toBe(text)
  })
  it('numbers the preview lines around the hit', () => {
    const lines = previewLines({ path: 'a.md', line: 10, column: 1, line_text: 'hit', before: ['b1', 'b2'], after: ['a1'] })
    expect(lines.map((l) => [l.number, l.text, l.hit])).toEqual([[8, 'b1', false], [9, 'b2', false], [10, 'hit', true], [11, 'a1', false]])
    expect([resultCount(1), resultCount(2), matchCount(1), matchCount(0)]).toEqual(['1 result', '2 results', '1 match', '0 matches'])
  })
})

describe('notes file list', () => {
  const e = (path: string, kind: 'file' | 'dir' = 'file') => ({ name: path.split('/').pop()!, path, kind, size: 0 })
  const entries = [e('work', 'dir'), e('work/todo.md'), e('work/old', 'dir'), e('work/old/todo-2.md'), e('readme.md')]
  it('filters by name with the folders on the way, even when folded', () => {
    const { rows, matches } = visibleEntries(entries, ' TODO ', new Set(['work']))
    expect(rows.map((r) => r.path)).toEqual(['work', 'work/todo.md', 'work/old', 'work/old/todo-2.md'])
    expect(matches).toBe(2)
    expect(visibleEntries(entries, '', new Set(['work'])).rows.map((r) => r.path)).toEqual(['work', 'readme.md'])
  })
  it.each([
    ['a/b', 'a', false],
    ['a', 'a/c', false],
    ['a', 'a', false],
    ['a/b', '', true],
    ['x.md', '', false],
    ['x.md', 'a', true],
  ])('moving %j into %j allowed: %s', (source, folder, ok) => expect(canMoveInto(source, folder)).toBe(ok))
  it('joins full paths with the vault directory separator and orders the menus', () => {
    expect(fullPath('C:\\Users\\me\\vault', 'a/b.md')).toBe('C:\\Users\\me\\vault\\a\\b.md')
    expect(fullPath('/home/me/vault/', 'a/b.md')).toBe('/home/me/vault/a/b.md')
    const labels = (items: ReturnType<typeof rowMenu>) => items.map((i) => (i === 'separator' ? '-' : i.label))
    expect(labels(rowMenu(e('work', 'dir'), true, true))).toEqual([
      'New note here', 'New folder here', 'Expand folder', '-', 'Collapse all', 'Expand all', '-', 'Copy path', 'Copy full path', '-', 'Rename', 'Delete',
    ])
    expect(labels(rowMenu(e('a.md'), false, false))).toEqual(['Open', '-', 'Copy path', 'Copy full path', '-', 'Rename', 'Delete'])
    expect(labels(backgroundMenu(true))).toEqual(['New note', 'New folder', 'Expand all', 'Collapse all'])
  })
  it('takes the section under a heading up to the next of the same level', () => {
    const text = '# Other\nintro\n## Setup ##\nsteps\n### Detail\nmore\n## Use\nlater'
    expect(sectionOf(text, 'Setup')).toBe('## Setup ##\nsteps\n### Detail\nmore')
    expect(sectionOf(text, 'Nowhere')).toBe(text)
  })
})
