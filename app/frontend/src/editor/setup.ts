// The one code-editor setup the page's editors share (project files, notes):
// history, selection, keymaps, the language matched by file name (loaded
// lazily from the language data, plain text when none matches) and a theme
// drawn from the page's colours.
import { basicSetup } from 'codemirror'
import { Compartment, EditorState, type Extension } from '@codemirror/state'
import { EditorView, keymap } from '@codemirror/view'
import { LanguageDescription } from '@codemirror/language'
import { languages } from '@codemirror/language-data'

export const editorTheme = EditorView.theme({
  '&': { height: '100%', fontSize: '13px', backgroundColor: 'var(--bg, transparent)', color: 'var(--fg, inherit)' },
  '.cm-scroller': { fontFamily: 'var(--font-mono, ui-monospace, monospace)' },
  '.cm-gutters': { backgroundColor: 'transparent', border: 'none' },
})

/** The language description for a file name, or null (plain text). */
export function languageFor(fileName: string): LanguageDescription | null {
  const name = fileName.split('/').pop() ?? fileName
  return LanguageDescription.matchFilename(languages, name)
}

export interface EditorOptions {
  doc: string
  fileName: string
  onChange?: (text: string) => void
  onSave?: () => void
  extra?: Extension[]
}

/** A new view in `parent`; the language arrives when loaded (same view only). */
export function createEditor(parent: HTMLElement, opts: EditorOptions): EditorView {
  const language = new Compartment()
  const saveKeys = opts.onSave
    ? keymap.of([{ key: 'Mod-s', preventDefault: true, run: () => (opts.onSave!(), true) }])
    : []
  const view = new EditorView({
    parent,
    state: EditorState.create({
      doc: opts.doc,
      extensions: [
        saveKeys,
        basicSetup,
        editorTheme,
        language.of([]),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) opts.onChange?.(u.state.doc.toString())
        }),
        ...(opts.extra ?? []),
      ],
    }),
  })
  const desc = languageFor(opts.fileName)
  if (desc) {
    desc
      .load()
      .then((support) => {
        if (!view.dom.isConnected && !parent.isConnected) return
        view.dispatch({ effects: language.reconfigure(support) })
      })
      .catch(() => {})
  }
  return view
}

/** Replaces the whole document (after a save or a reload). */
export function replaceDoc(view: EditorView, text: string) {
  if (view.state.doc.toString() === text) return
  view.dispatch({ changes: { from: 0, to: view.state.doc.length, insert: text } })
}
