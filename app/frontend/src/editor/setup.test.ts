import { afterEach, describe, expect, it, vi } from 'vitest'
import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { LanguageDescription, LanguageSupport, StreamLanguage } from '@codemirror/language'
import { EditorView } from '@codemirror/view'
import { EditorState } from '@codemirror/state'
import { editorThemeSpec, languageChooser, languageFor, MAX_HIGHLIGHTED_CHARS } from './setup'

const styles = readFileSync(resolve(__dirname, '../styles.css'), 'utf8')
const block = (selector: string) => styles.slice(styles.indexOf(`${selector} {`), styles.indexOf('}', styles.indexOf(`${selector} {`)))
const defined = (selector: string) => new Set([...block(selector).matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]))

/** The variables a value's var() chains end in: the last one of each chain that has no literal fallback. */
function lastVariables(value: string): string[] {
  const out: string[] = []
  for (const m of value.matchAll(/var\((--[\w-]+)(?:,\s*([^()]*(?:\([^()]*\))?[^()]*))?\)/g)) {
    if (!m[2] || !m[2].trim()) out.push(m[1])
  }
  return out
}

describe('editor theme', () => {
  it.each([[':root'], ['.dark']])('every colour of the theme comes from a variable %s defines or from a literal', (selector) => {
    const names = new Set([...defined(':root'), ...(selector === '.dark' ? defined('.dark') : [])])
    const missing = Object.values(editorThemeSpec()).flatMap((rule) => Object.values(rule).flatMap(lastVariables)).filter((v) => !names.has(v))
    expect(missing).toEqual([])
  })

  it('the dark theme gives the editor its own text, background and selection colours', () => {
    for (const name of ['--editor-foreground', '--editor-bg', '--editor-selection-bg']) expect(defined('.dark').has(name) || defined(':root').has(name)).toBe(true)
    const rule = Object.entries(editorThemeSpec()).find(([sel]) => sel.includes('.cm-selectionBackground'))!
    expect(rule[1].backgroundColor).toMatch(/^var\(--editor-selection-bg, .*!important$/)
  })

  it('takes the minimum height it is given', () => expect(editorThemeSpec('320px')['&'].minHeight).toBe('320px'))
})

describe('language by file name', () => {
  // By name pattern and by extension, as the library's list gives them.
  it.each([['Dockerfile', 'Dockerfile'], ['app/CMakeLists.txt', 'CMake'], ['src/main.rs', 'Rust'], ['a.json', 'JSON']])('%s is %s', (name, language) =>
    expect(languageFor(name)?.name).toBe(language))
  it('a file without a name has none', () => expect(languageFor('')).toBeNull())
})

describe('the project file editor\'s language slot', () => {
  afterEach(() => vi.restoreAllMocks())
  const plain = new LanguageSupport(StreamLanguage.define({ token: (s) => (s.skipToEnd(), null) }))
  const viewOf = (doc: string, chooser: ReturnType<typeof languageChooser>) =>
    new EditorView({ parent: document.body, state: EditorState.create({ doc, extensions: chooser.extension }) })
  const settle = () => new Promise((r) => setTimeout(r, 0))

  it('a text over 512 KiB gets no language and asks for none', async () => {
    const load = vi.fn(async () => plain)
    const chooser = languageChooser(() => LanguageDescription.of({ name: 'JSON', load }))
    const view = viewOf('x'.repeat(MAX_HIGHLIGHTED_CHARS + 1), chooser)
    chooser.choose(view, 'big.json')
    view.dispatch({ changes: { from: 0, to: 10 } })
    await settle()
    expect(load).not.toHaveBeenCalled()
    view.destroy()
  })

  it('a grammar that fails is warned about once per language and tried again at the next edit', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {})
    let fail = true
    const load = vi.fn(async () => {
      if (fail) throw new Error('chunk failed')
      return plain
    })
    const chooser = languageChooser(() => LanguageDescription.of({ name: 'Flaky', load }))
    const view = viewOf('one', chooser)
    chooser.choose(view, 'a.flaky')
    await settle()
    view.dispatch({ changes: { from: 0, insert: 'x' } })
    await settle()
    expect(load).toHaveBeenCalledTimes(2)
    expect(warn.mock.calls.filter((c) => c[0] === 'CodeEditor: failed to load Flaky grammar')).toHaveLength(1)
    fail = false
    view.dispatch({ changes: { from: 0, insert: 'y' } })
    await settle()
    expect(load).toHaveBeenCalledTimes(3)
    // Loaded: later edits ask for nothing.
    view.dispatch({ changes: { from: 0, insert: 'z' } })
    await settle()
    expect(load).toHaveBeenCalledTimes(3)
    view.destroy()
  })

  it('a load that ends after a newer choice is dropped', async () => {
    let finishOld: (s: LanguageSupport) => void = () => {}
    const old = LanguageDescription.of({ name: 'Old', load: () => new Promise((r) => (finishOld = r)) })
    const chooser = languageChooser((name) => (name.endsWith('.old') ? old : null))
    const view = viewOf('text', chooser)
    const before = view.state.facet(EditorState.languageData)
    chooser.choose(view, 'a.old')
    chooser.choose(view, 'a.txt')
    finishOld(plain)
    await settle()
    expect(view.state.facet(EditorState.languageData)).toEqual(before)
    view.destroy()
  })
})
