// The note editor's CodeMirror setup: Markdown, history, wiki-link
// completion after "[[", line wrapping, Mod-s to save, a slot for spell
// checking, and a theme that follows the app's colours.
import { EditorView, keymap, lineNumbers, highlightActiveLine, highlightActiveLineGutter } from '@codemirror/view'
import { Compartment, EditorState } from '@codemirror/state'
import { defaultKeymap, history, historyKeymap } from '@codemirror/commands'
import { bracketMatching, defaultHighlightStyle, syntaxHighlighting } from '@codemirror/language'
import { highlightSelectionMatches } from '@codemirror/search'
import { autocompletion, completionKeymap, type CompletionContext } from '@codemirror/autocomplete'
import { markdown } from '@codemirror/lang-markdown'
import { editorTheme } from './setup'

// The note editor's text size is the notes' own setting.
const noteFontSize = EditorView.theme({ '.cm-scroller': { fontSize: 'var(--note-font-size, 13px)' } })

export interface NoteEditorOptions {
  parent: HTMLElement
  doc: string
  /** Paths of the vault's notes, for "[[" completion. */
  notePaths: () => string[]
  onChange: (text: string) => void
  onSelection: (text: string) => void
  onSave: () => void
}

export const spellSlot = new Compartment()

export function createNoteEditor(o: NoteEditorOptions): EditorView {
  const wikiCompletion = (ctx: CompletionContext) => {
    const before = ctx.matchBefore(/\[\[[^\]\n]*/)
    if (!before) return null
    return {
      from: before.from + 2,
      options: o.notePaths().map((p) => {
        const label = p.replace(/\.md$/i, '')
        return { label, apply: label + ']]' }
      }),
      validFor: /^[^\]\n]*$/,
    }
  }
  return new EditorView({
    parent: o.parent,
    state: EditorState.create({
      doc: o.doc,
      extensions: [
        spellSlot.of([]),
        lineNumbers(),
        history(),
        bracketMatching(),
        highlightSelectionMatches(),
        highlightActiveLine(),
        highlightActiveLineGutter(),
        syntaxHighlighting(defaultHighlightStyle, { fallback: true }),
        markdown(),
        autocompletion({ override: [wikiCompletion] }),
        EditorView.lineWrapping,
        keymap.of([{ key: 'Mod-s', preventDefault: true, run: () => (o.onSave(), true) }, ...defaultKeymap, ...historyKeymap, ...completionKeymap]),
        EditorView.updateListener.of((u) => {
          if (u.docChanged) o.onChange(u.state.doc.toString())
          if (u.selectionSet) {
            const r = u.state.selection.main
            o.onSelection(u.state.sliceDoc(r.from, r.to))
          }
        }),
        editorTheme(),
        noteFontSize,
      ],
    }),
  })
}
