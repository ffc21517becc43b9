// The first screen's chunks (whose styles the host page holds): its modules'
// chunks and every chunk they import, once each, never the main bundle;
// nothing for a module no chunk holds.
import { describe, expect, it } from 'vitest'
import type { OutputBundle } from 'rollup'
import { firstScreenChunks, gatherFirstScreenStyles, inlineChunkStyles } from '../vite/firstScreen'

const chunk = (fileName: string, imports: string[], facadeModuleId: string | null = null, isEntry = false) =>
  ({ type: 'chunk', fileName, imports, facadeModuleId, isEntry })
const bundle = Object.fromEntries(
  [
    chunk('index.js', [], '/src/main.ts', true),
    chunk('View.js', ['index.js', 'shared.js', 'dialog.js'], '/src/features/a/View.vue'),
    chunk('Tree.js', ['index.js', 'shared.js'], '/src/features/a/Tree.vue'),
    chunk('shared.js', ['index.js']),
    chunk('dialog.js', ['shared.js']),
    chunk('Editor.js', ['index.js', 'shared.js'], '/src/features/b/Editor.vue'),
  ].map((c) => [c.fileName, c]),
) as unknown as OutputBundle

describe('first screen chunks', () => {
  it.each([
    [['src/features/a/View.vue'], ['View.js', 'shared.js', 'dialog.js']],
    [['src/features/a/View.vue', 'src/features/a/Tree.vue'], ['View.js', 'shared.js', 'dialog.js', 'Tree.js']],
    [['src/features/c/Gone.vue'], []],
  ])('%j takes %j', (modules, files) => expect(firstScreenChunks(bundle, modules)).toEqual(files))
})

// The page's styles: the main bundle's and the first screen's chunks' in the
// host page's own style element, every other chunk's put in by its own script.
describe('chunk styles', () => {
  const styled = () => {
    const css = (files: string[]) => ({ viteMetadata: { importedCss: new Set(files) } })
    const sheet = (fileName: string, source: string) => [fileName, { type: 'asset', fileName, source }]
    return Object.fromEntries([
      ...Object.values(bundle).map((c) => {
        const own: Record<string, string[]> = { 'index.js': ['index.css'], 'View.js': ['View.css'], 'dialog.js': ['dialog.css'], 'Editor.js': ['Editor.css', 'shared-late.css'] }
        return [c.fileName, { ...c, code: `export const x = '${c.fileName}'`, ...css(own[c.fileName] ?? []) }]
      }),
      sheet('index.css', '/*$vite$:1*/.root{}'), sheet('View.css', '/*$vite$:1*/.view{}'), sheet('dialog.css', '.dialog{}'),
      sheet('Editor.css', '/*$vite$:1*/.editor{}'), sheet('shared-late.css', '.late{}'),
    ]) as unknown as OutputBundle
  }
  const importedCss = (b: OutputBundle, f: string) => [...(b[f] as unknown as { viteMetadata: { importedCss: Set<string> } }).viteMetadata.importedCss]

  it('merges the entry\'s and the first screen\'s sheets into one text, the entry\'s first, and no chunk names them', () => {
    const b = styled()
    const source = gatherFirstScreenStyles(b, ['src/features/a/View.vue'])
    expect(source).toBe('.root{}\n.view{}\n.dialog{}')
    expect(Object.keys(b).filter((f) => f.endsWith('.css'))).toEqual(['Editor.css', 'shared-late.css'])
    expect(importedCss(b, 'index.js')).toEqual([])
    expect([importedCss(b, 'View.js'), importedCss(b, 'dialog.js')]).toEqual([[], []])
    expect(importedCss(b, 'Editor.js')).toEqual(['Editor.css', 'shared-late.css'])
  })

  it('will not put a text that ends the style element into the page', () => {
    const b = styled()
    ;(b['View.css'] as unknown as { source: string }).source = '.view::after{content:"</style>"}'
    expect(() => gatherFirstScreenStyles(b, ['src/features/a/View.vue'])).toThrow(/closes the style element/)
  })

  it('puts every other chunk\'s sheets into its script, runs them once each, and leaves no sheet to link', async () => {
    const b = styled()
    gatherFirstScreenStyles(b, ['src/features/a/View.vue'])
    expect(inlineChunkStyles(b)).toEqual(['Editor.css', 'shared-late.css'])
    // The host page holds the main bundle's rules itself.
    expect(Object.keys(b).filter((f) => f.endsWith('.css'))).toEqual([])
    expect(importedCss(b, 'index.js')).toEqual([])
    expect(importedCss(b, 'Editor.js')).toEqual([])
    const editor = (b['Editor.js'] as { code: string }).code
    expect(editor).toContain("export const x = 'Editor.js'")
    const run = () => new Function(editor.replace(/^export .*$/m, ''))()
    run()
    run()
    const put = [...document.head.querySelectorAll('style[data-chunk]')].map((s) => [s.getAttribute('data-chunk'), s.textContent])
    expect(put).toEqual([['Editor.css', '.editor{}'], ['shared-late.css', '.late{}']])
  })
})
