// The workspace editor's view preferences for Markdown files.
export type EditorViewMode = 'source' | 'split' | 'preview'
export const EDITOR_VIEW_MODE_KEY = 'vesk-editor-view-mode'
export const EDITOR_SPLIT_KEY = 'vesk-editor-split'

export const isMarkdownPath = (path: string) => /\.(md|markdown|mdown|mkd|mdx)$/i.test(path)

export function readEditorViewMode(): EditorViewMode {
  let v: string | null = null
  try {
    v = localStorage.getItem(EDITOR_VIEW_MODE_KEY)
  } catch {
    /* the default */
  }
  return v === 'split' || v === 'preview' ? v : 'source'
}
