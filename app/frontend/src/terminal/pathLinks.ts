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

/** Rows drawn under a resting pointer are looked at once they have stayed as they are this long (a flood does not). */
export const POINTER_QUIET_MS = 100

/**
 * The emulator looks for a link only when the pointer enters another cell
 * (or when a row under the link it holds is drawn anew): text that arrives
 * under a pointer at rest off any link (output, a snapshot, a scroll) would
 * show no link there until it moved. So while a mouse pointer rests on the
 * rows, once its row has been drawn and then left alone for a while, the
 * logical line under it is read (in a frame); when that differs from what
 * the emulator last looked at there and holds a path, the emulator is
 * asked again: a move to another row and back, which it takes as a fresh
 * look. Links found on the way there are inert. A flood scrolling under the
 * pointer asks nothing until it stops, and a render that changed nothing
 * there asks nothing at all.
 */
class PointerRecheck {
  private at: { x: number; y: number } | null = null
  /** The viewport cell the pointer rests on, as it was when it came to rest. */
  private cell: { col: number; row: number; height: number } | null = null
  private probing = false
  private timer: ReturnType<typeof setTimeout> | null = null
  private frame: number | null = null
  /** What lay under the pointer when the emulator last looked there. */
  private looked = ''
  /** The link the emulator holds as hovered. */
  hovered: IBufferRange | null = null

  constructor(private readonly term: Terminal, private readonly screen: HTMLElement) {}

  get inert() {
    return this.probing
  }

  // A move is the emulator's own look at the cell it comes to.
  onPointer = (ev: PointerEvent) => {
    if (!ev.isTrusted || ev.pointerType !== 'mouse') return
    this.at = ev.type === 'pointerleave' ? null : { x: ev.clientX, y: ev.clientY }
    this.cell = this.at ? this.cellAt(this.at) : null
    this.looked = this.contentUnder()
  }

  // Not within the emulator's render (its own listeners run first).
  onRender = ({ start, end }: { start: number; end: number }) => {
    const row = this.cell?.row ?? -1
    if (!this.at || row < start || row > end) return
    if (this.timer) clearTimeout(this.timer)
    this.timer = setTimeout(() => {
      this.timer = null
      if (this.frame === null) this.frame = requestAnimationFrame(this.look)
    }, POINTER_QUIET_MS)
  }

  dispose() {
    if (this.timer) clearTimeout(this.timer)
    if (this.frame !== null) cancelAnimationFrame(this.frame)
    this.timer = null
    this.frame = null
    this.at = null
  }

  /** The buffer line under the pointer and its logical line's text; '' off the rows. */
  private contentUnder(): string {
    if (!this.cell) return ''
    const y = this.cell.row + this.term.buffer.active.viewportY
    const { text } = logicalLine(this.term.buffer.active as unknown as BufferLike, y)
    return `${y}\n${text}`
  }

  private look = () => {
    this.frame = null
    const now = this.contentUnder()
    if (!this.at || now === this.looked) return
    this.looked = now
    if (findFilePaths(now.slice(now.indexOf('\n') + 1)).length) this.recheck()
  }

  /** The viewport cell under a point (0-based), as the emulator counts it. */
  private cellAt(p: { x: number; y: number }): { col: number; row: number; height: number } | null {
    const rect = this.screen.getBoundingClientRect()
    const { cols, rows } = this.term
    if (!cols || !rows || p.x < rect.left || p.x >= rect.right || p.y < rect.top || p.y >= rect.bottom) return null
    const height = rect.height / rows
    return { col: Math.floor(((p.x - rect.left) * cols) / rect.width), row: Math.floor((p.y - rect.top) / height), height }
  }

  private onHoveredLink(cell: { col: number; row: number }): boolean {
    const r = this.hovered
    if (!r) return false
    const cols = this.term.cols
    const at = (cell.row + 1 + this.term.buffer.active.viewportY) * cols + cell.col + 1
    return r.start.y * cols + r.start.x <= at && at <= r.end.y * cols + r.end.x
  }

  private recheck() {
    const at = this.at
    // Where the rows are now: the page may have moved them since.
    const cell = at && this.cellAt(at)
    this.cell = cell
    if (!at || !cell || this.term.rows < 2 || this.onHoveredLink(cell)) return
    const under = document.elementFromPoint(at.x, at.y)
    if (!under || !this.screen.contains(under)) return
    const away = at.y + (cell.row === 0 ? 1 : -1) * cell.height
    const move = (y: number) =>
      this.screen.dispatchEvent(new MouseEvent('mousemove', { clientX: at.x, clientY: y, bubbles: false, view: window }))
    this.probing = true
    try {
      move(away)
    } finally {
      this.probing = false
    }
    move(at.y)
  }
}

export function registerFilePathLinks(term: Terminal, node: () => LinkNode): IDisposable {
  const screen = term.element?.querySelector<HTMLElement>('.xterm-screen') ?? null
  const pointer = screen ? new PointerRecheck(term, screen) : null
  const provider = term.registerLinkProvider({
    provideLinks(row, callback) {
      const buffer = term.buffer.active as unknown as BufferLike
      const { text, cells } = logicalLine(buffer, row - 1)
      const inert = !!pointer?.inert
      const links: ILink[] = findFilePaths(text).map((m) => {
        const range = linkRange(cells, m)
        const target = (event: MouseEvent) => ({ path: m.path, ...node(), anchor: anchorOf(term, range, event) })
        return {
          range,
          text: m.path,
          decorations: { underline: true, pointerCursor: true },
          activate: (event) => pinLink(target(event)),
          hover: (event) => {
            if (inert) return
            if (pointer) pointer.hovered = range
            hoverLink(target(event))
          },
          leave: () => {
            if (inert) return
            if (pointer?.hovered === range) pointer.hovered = null
            leaveLink()
          },
        }
      })
      callback(links.length ? links : undefined)
    },
  })
  if (!screen || !pointer) return provider
  for (const type of ['pointermove', 'pointerenter', 'pointerleave'] as const) screen.addEventListener(type, pointer.onPointer)
  const rendered = term.onRender(pointer.onRender)
  return {
    dispose() {
      provider.dispose()
      rendered.dispose()
      pointer.dispose()
      for (const type of ['pointermove', 'pointerenter', 'pointerleave'] as const) screen.removeEventListener(type, pointer.onPointer)
    },
  }
}
