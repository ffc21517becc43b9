// The notes renderer, its name rules and the notes store against a host
// that answers commands as the app core does (events come later).
import { beforeEach, describe, expect, it } from 'vitest'
import { createPinia, setActivePinia } from 'pinia'
import { createNoteRenderer, escapeHtml, outlineOf, parseLinkBody, slugify, tagsOf } from '../src/editor/markdown/noteMarkdown'
import { wordsOf } from '../src/editor/spell/words'
import { keyArg, uniqueName, useNotesStore } from '../src/features/notes/store'
import { resolveName } from '../src/features/notes/names'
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
