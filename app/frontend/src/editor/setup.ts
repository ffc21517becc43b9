// The code editors' shared parts: one theme drawn from the page's colour
// variables (each with a general fallback, so a theme that sets only a few
// still colours every editor), the language chosen by file name (loaded
// lazily from the language data), and the project file editor and the
// workspace file editor built from them.
import { Compartment, EditorState, type Extension } from '@codemirror/state'
import { EditorView, highlightActiveLine, highlightActiveLineGutter, keymap, lineNumbers } from '@codemirror/view'
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands'
import {
  LanguageDescription, bracketMatching, defaultHighlightStyle, indentOnInput, syntaxHighlighting, type LanguageSupport,
} from '@codemirror/language'
import { highlightSelectionMatches, searchKeymap } from '@codemirror/search'
import { css } from '@codemirror/lang-css'
import { languages } from '@codemirror/language-data'

const text = 'var(--editor-foreground, var(--foreground))'
const background = 'var(--editor-bg, var(--card))'
const selection = 'var(--editor-selection-bg, var(--terminal-selection-bg, rgba(100, 130, 200, 0.3)))'
const activeLine = 'var(--editor-active-line-bg, var(--muted))'

/** The editor theme's rules (exported for the check that each colour resolves). */
export function editorThemeSpec(minHeight = '100%'): Record<string, Record<string, string>> {
  return {
    '&': { height: '100%', minHeight, color: text, backgroundColor: background },
    '&.cm-focused': { outline: 'none' },
    '.cm-scroller': { fontFamily: 'var(--terminal-font-family, ui-monospace, SFMono-Regular, Menlo, monospace)' },
    '.cm-content': { caretColor: 'var(--editor-cursor, var(--primary))' },
    '.cm-cursor, .cm-dropCursor': { borderLeftColor: 'var(--editor-cursor, var(--primary))' },
    '.cm-gutters': {
      backgroundColor: 'var(--editor-gutter-bg, var(--card))', color: 'var(--editor-gutter-fg, var(--muted-foreground))',
      borderRight: '1px solid var(--editor-border, var(--border))',
    },
    '.cm-activeLine': { backgroundColor: activeLine },
    '.cm-activeLineGutter': { backgroundColor: `var(--editor-active-line-gutter-bg, ${activeLine})`, color: `var(--editor-gutter-active-fg, ${text})` },
    // Above CodeMirror's own focused and unfocused selection colours.
    '&.cm-focused > .cm-scroller > .cm-selectionLayer .cm-selectionBackground, .cm-selectionBackground, .cm-content ::selection': {
      backgroundColor: `${selection} !important`,
    },
    '.cm-panels': { backgroundColor: background, color: text },
    '.cm-panels.cm-panels-top': { borderBottom: '1px solid var(--editor-border, var(--border))' },
    '.cm-panels.cm-panels-bottom': { borderTop: '1px solid var(--editor-border, var(--border))' },
    '.cm-searchMatch': { backgroundColor: `var(--editor-search-match-bg, ${selection})`, outline: '1px solid var(--editor-search-match-border, var(--ring))' },
    '.cm-searchMatch.cm-searchMatch-selected': { backgroundColor: 'var(--editor-search-match-selected-bg, var(--accent))' },
    '&.cm-focused .cm-matchingBracket': {
      backgroundColor: 'var(--editor-bracket-match-bg, color-mix(in srgb, var(--ring) 18%, transparent))',
      outline: '1px solid var(--editor-bracket-match-border, var(--ring))',
    },
  }
}

/** The one editor theme, following the colour theme; `minHeight` defaults to the container's height. */
export const editorTheme = (minHeight = '100%'): Extension => EditorView.theme(editorThemeSpec(minHeight))

export const MAX_HIGHLIGHTED_CHARS = 512 * 1024

/** The language description for a file name, or null (plain text). */
export function languageFor(fileName: string): LanguageDescription | null {
  const name = fileName.split('/').pop() ?? fileName
  return name ? LanguageDescription.matchFilename(languages, name) : null
}

const warnedLanguages = new Set<string>()

/**
 * The language slot of the project file editor: a choice per creation, file
 * name change or outside replacement; none above 512 KiB of text. A grammar
 * that fails to load is warned about once per language and tried again at
 * the next edit; a load that ends after a newer choice is dropped.
 */
export function languageChooser(find: (fileName: string) => LanguageDescription | null = languageFor) {
  const slot = new Compartment()
  let seq = 0
  let retry: (() => void) | null = null
  function choose(view: EditorView, fileName: string) {
    const mine = ++seq
    retry = null
    const desc = fileName && view.state.doc.length <= MAX_HIGHLIGHTED_CHARS ? find(fileName) : null
    if (!desc) return void view.dispatch({ effects: slot.reconfigure([]) })
    desc.load().then(
      (support: LanguageSupport) => {
        if (mine === seq) view.dispatch({ effects: slot.reconfigure(support) })
      },
      (e: unknown) => {
        if (!warnedLanguages.has(desc.name)) {
          warnedLanguages.add(desc.name)
          console.warn(`CodeEditor: failed to load ${desc.name} grammar`, e)
        }
        if (mine === seq) retry = () => choose(view, fileName)
      },
    )
  }
  const retryOnEdit = EditorView.updateListener.of((u) => {
    if (!u.docChanged || !retry) return
    const again = retry
    retry = null
    // A view may not be changed while it sends an update.
    queueMicrotask(again)
  })
  return { extension: [slot.of([]), retryOnEdit], choose }
}

export interface EditorOptions {
  doc: string
  fileName: string
  onChange?: (text: string) => void
  onSave?: () => void
}

const changes = (onChange?: (text: string) => void) =>
  EditorView.updateListener.of((u) => {
    if (u.docChanged) onChange?.(u.state.doc.toString())
  })

const smallText = EditorView.theme({ '.cm-scroller': { fontSize: '0.75rem' } })

/** The Files page's editor: its language follows the file name (see languageChooser). */
export function createProjectFileEditor(parent: HTMLElement, opts: EditorOptions) {
  const language = languageChooser()
  const extensions = () => [
    lineNumbers(), history(), bracketMatching(), indentOnInput(), highlightSelectionMatches(), highlightActiveLine(),
    highlightActiveLineGutter(), syntaxHighlighting(defaultHighlightStyle, { fallback: true }), language.extension, EditorView.lineWrapping,
    changes(opts.onChange), editorTheme(), smallText, keymap.of([...defaultKeymap, ...historyKeymap]),
  ]
  let fileName = opts.fileName
  const view = new EditorView({ parent, state: EditorState.create({ doc: opts.doc, extensions: extensions() }) })
  language.choose(view, fileName)
  return {
    view,
    /** A text from outside that differs from the document replaces the whole state (not reported back). */
    setText(text: string) {
      if (view.state.doc.toString() === text) return
      view.setState(EditorState.create({ doc: text, extensions: extensions() }))
      language.choose(view, fileName)
    },
    setFileName(name: string) {
      if (name === fileName) return
      fileName = name
      language.choose(view, fileName)
    },
  }
}

const isCssName = (name: string) => /\.(css|scss|less)$/i.test(name)

/** The workspace's editor: CSS at once for style sheets, else the language of the base name once loaded. */
export function createEditor(parent: HTMLElement, opts: EditorOptions): EditorView {
  const language = new Compartment()
  const saveKeys = opts.onSave ? [{ key: 'Mod-s', preventDefault: true, run: () => (opts.onSave!(), true) }] : []
  const baseName = opts.fileName.split('/').pop() ?? opts.fileName
  const cssNow = isCssName(baseName)
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: opts.doc,
      extensions: [
        lineNumbers(), history(), bracketMatching(), highlightSelectionMatches(), highlightActiveLine(), highlightActiveLineGutter(),
        syntaxHighlighting(defaultHighlightStyle, { fallback: true }), changes(opts.onChange), editorTheme(),
        language.of(cssNow ? css() : []),
        keymap.of([...saveKeys, ...defaultKeymap, ...historyKeymap, ...searchKeymap]),
      ],
    }),
  })
  const desc = cssNow ? null : languageFor(baseName)
  desc?.load().then(
    (support) => view.dom.isConnected && view.dispatch({ effects: language.reconfigure(support) }),
    () => {},
  )
  return view
}

/** Replaces the whole document in one change (after a save or a reload). */
export function replaceDoc(view: EditorView, text: string) {
  if (view.state.doc.toString() === text) return
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } })
}
