// What the Notes page's source editor needs of CodeMirror, in one module the
// page loads when a note is first shown as source: CodeMirror and its
// Markdown, HTML, CSS and JavaScript languages take a long task to evaluate,
// and a page that lists notes without editing one needs none of them.
export { EditorSelection } from '@codemirror/state'
export { EditorView } from '@codemirror/view'
export { createNoteEditor, spellSlot } from './noteEditor'
export { spellExtension } from './spell/spellExtension'
