// Pure helpers of the terminal pane: its badge texts and attachment names.

/** The project name followed by the node name in parentheses, or whichever exists. */
export function nodeBadge(project: string | null, node: string | null): string {
  if (project && node) return `${project} (${node})`
  return project || node || ''
}

/** The scroll position badge: the bottom row and the total, with thousands separators. */
export const scrollBadge = (bottomRow: number, totalRows: number) =>
  `${bottomRow.toLocaleString('en-US')} / ${totalRows.toLocaleString('en-US')}`

const subtype = (mime: string) => (mime.split('/')[1] || 'bin').split(';')[0] || 'bin'

/** The upload name of a file; one without a proper name is named after the time. */
export function attachmentName(f: { name: string; type: string }, now: Date): string {
  if (f.name && f.name !== 'image.png' && f.name !== 'blob') return f.name
  return `paste-${now.toISOString().replace(/[:.]/g, '-')}.${subtype(f.type)}`
}

/** The upload name of an image read through the clipboard API. */
export const clipboardImageName = (mime: string, ms: number) => `paste-${ms}.${subtype(mime)}`

/** A cell of the buffer: column and absolute row. */
export interface Cell {
  col: number
  row: number
}

/**
 * What a long press selects: the run of non-blank characters under the
 * column, or the line up to its last non-blank character when the column is
 * on a blank or past the text. End is exclusive.
 */
export function selectionAt(line: string, col: number): { start: number; end: number } {
  const isBlank = (c: string | undefined) => c === undefined || /\s/.test(c)
  if (isBlank(line[col])) return { start: 0, end: line.trimEnd().length }
  let start = col
  let end = col + 1
  while (start > 0 && !isBlank(line[start - 1])) start--
  while (end < line.length && !isBlank(line[end])) end++
  return { start, end }
}

/** Cells as linear offsets, for ordering and lengths. */
export const cellIndex = (c: Cell, cols: number) => c.row * cols + c.col

/** A dragged handle's new cell: the start stays at least one cell before the end and vice versa. */
export function moveHandle(which: 'start' | 'end', to: Cell, other: Cell, cols: number): Cell {
  const i = cellIndex(to, cols)
  const o = cellIndex(other, cols)
  const clamped = which === 'start' ? Math.min(i, o - 1) : Math.max(i, o + 1)
  const n = Math.max(0, clamped)
  return { col: n % cols, row: Math.floor(n / cols) }
}

export const TOOLBAR_WIDTH_PX = 200
export const TOOLBAR_HEIGHT_PX = 44
const TOOLBAR_GAP_PX = 7
const TOOLBAR_MARGIN_PX = 8

/** The selection toolbar: 7 px above the selection (below it without room), 8 px inside the window. */
export function toolbarPosition(sel: { left: number; top: number; bottom: number }, win: { width: number; height: number }) {
  let top = sel.top - TOOLBAR_GAP_PX - TOOLBAR_HEIGHT_PX
  if (top < TOOLBAR_MARGIN_PX) top = sel.bottom + TOOLBAR_GAP_PX
  top = Math.min(Math.max(TOOLBAR_MARGIN_PX, top), win.height - TOOLBAR_HEIGHT_PX - TOOLBAR_MARGIN_PX)
  const left = Math.min(Math.max(TOOLBAR_MARGIN_PX, sel.left), win.width - TOOLBAR_WIDTH_PX - TOOLBAR_MARGIN_PX)
  return { left, top }
}
