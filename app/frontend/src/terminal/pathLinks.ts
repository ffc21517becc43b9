// The emulator's link provider for file paths: each previewable path on a
// logical line is underlined with a pointer cursor; hovering previews it,
// clicking pins the preview.
import type { IBufferRange, IDisposable, ILink, Terminal } from '@xterm/xterm'
import { findFilePaths, linkRange, logicalLine, type BufferLike } from './links'
import { hoverLink, leaveLink, pinLink, type AnchorRect } from './preview'

export interface LinkNode {
  nodeId: string
  nodeLabel: string
}

/** The link's box in window coordinates, from the emulator's cell grid. */
function anchorOf(term: Terminal, range: IBufferRange, event: MouseEvent): AnchorRect {
  const screen = term.element?.querySelector('.xterm-screen')?.getBoundingClientRect()
  if (!screen || !term.rows || !term.cols) return { left: event.clientX, top: event.clientY, bottom: event.clientY }
  const cellWidth = screen.width / term.cols
  const cellHeight = screen.height / term.rows
  const top0 = term.buffer.active.viewportY
  return {
    left: screen.left + (range.start.x - 1) * cellWidth,
    top: screen.top + (range.start.y - 1 - top0) * cellHeight,
    bottom: screen.top + (range.end.y - top0) * cellHeight,
  }
}

export function registerFilePathLinks(term: Terminal, node: () => LinkNode): IDisposable {
  return term.registerLinkProvider({
    provideLinks(row, callback) {
      const buffer = term.buffer.active as unknown as BufferLike
      const { text, cells } = logicalLine(buffer, row - 1)
      const links: ILink[] = findFilePaths(text).map((m) => {
        const range = linkRange(cells, m)
        const target = (event: MouseEvent) => ({ path: m.path, ...node(), anchor: anchorOf(term, range, event) })
        return {
          range,
          text: m.path,
          decorations: { underline: true, pointerCursor: true },
          activate: (event) => pinLink(target(event)),
          hover: (event) => hoverLink(target(event)),
          leave: () => leaveLink(),
        }
      })
      callback(links.length ? links : undefined)
    },
  })
}
