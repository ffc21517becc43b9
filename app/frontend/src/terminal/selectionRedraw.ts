import type { Terminal } from '@xterm/xterm'

// xterm.js asks its renderer to draw the selection again in the frame after
// every scroll, selection or not, and the DOM renderer then draws every row
// once more, on top of the rows the same frame's render draws for the scroll
// itself. During a flood of output that was every row twice a frame. With
// nothing selected before and nothing now there is nothing to draw: that
// request is dropped; any other still goes to the renderer. A click on the
// rows leaves a selection of no cells (its start is its end), which draws
// nothing either: output after the click that focused the terminal drew
// every row again in every frame of the flood.

type Cell = [number, number] | undefined

interface SelectionRedraw {
  handleSelectionChanged(start: Cell, end: Cell, columnSelectMode: boolean): void
}

/** The emulator's render service, where this version of xterm.js keeps it; null elsewhere. */
export function renderServiceOf(term: Terminal): SelectionRedraw | null {
  type Core = { _core?: { _renderService?: Partial<SelectionRedraw> } }
  const service = (term as unknown as Core)._core?._renderService
  return typeof service?.handleSelectionChanged === 'function' ? (service as SelectionRedraw) : null
}

/**
 * Drops the emulator's selection redraws while no selection is shown and
 * none comes. False when its render service is not where it was looked for
 * (the emulator then redraws as before).
 */
export function skipEmptySelectionRedraws(term: Terminal): boolean {
  const service = renderServiceOf(term)
  if (!service) return false
  const redraw = service.handleSelectionChanged.bind(service)
  let shown = false
  service.handleSelectionChanged = (start, end, columnSelectMode) => {
    const selecting = !!start && !!end && (start[0] !== end[0] || start[1] !== end[1])
    if (!selecting && !shown) return
    shown = selecting
    redraw(start, end, columnSelectMode)
  }
  return true
}
