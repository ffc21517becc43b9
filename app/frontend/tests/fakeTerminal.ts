// A stand-in for xterm.js in terminal-module tests: it records every write
// and keeps the text it has "parsed" since its last reset as its screen.
// Like the real emulator it parses asynchronously, in write order, and calls
// a write's callback once that write is parsed; `hold()` keeps it from
// parsing (a long write still in progress) until `release()`.
type Callback = () => void

export class FakeTerminal {
  static all: FakeTerminal[] = []
  cols: number
  rows: number
  options: Record<string, unknown>
  /** Every non-empty write, in call order. */
  writes: string[] = []
  /** What has been parsed since the last reset. */
  screen = ''
  resets = 0
  private pending: { data: string; done?: Callback }[] = []
  private held = false
  private scheduled = false
  buffer = { active: { viewportY: 0, baseY: 0, cursorY: 0, type: 'normal', getLine: () => undefined } }
  modes = { mouseTrackingMode: 'none' }
  textarea = document.createElement('textarea')
  element: HTMLElement | undefined = undefined
  unicode = { activeVersion: '6' }
  parser = { registerOscHandler: () => ({ dispose() {} }) }

  constructor(options: { cols: number; rows: number }) {
    this.options = { ...options }
    this.cols = options.cols
    this.rows = options.rows
    FakeTerminal.all.push(this)
  }

  write(data: string, done?: Callback) {
    if (data) this.writes.push(data)
    this.pending.push({ data, done })
    this.schedule()
  }
  hold() {
    this.held = true
  }
  release() {
    this.held = false
    this.schedule()
  }
  private schedule() {
    if (this.held || this.scheduled) return
    this.scheduled = true
    setTimeout(() => {
      this.scheduled = false
      while (!this.held && this.pending.length) {
        const w = this.pending.shift()!
        this.screen += w.data
        w.done?.()
      }
    }, 0)
  }
  reset() {
    this.resets++
    this.screen = ''
  }
  resize(cols: number, rows: number) {
    this.cols = cols
    this.rows = rows
  }
  loadAddon(addon: { activate?: (t: FakeTerminal) => void }) {
    addon.activate?.(this)
  }
  /** Like the real emulator: an element holding its scrolling viewport. */
  open(parent?: HTMLElement) {
    this.element = document.createElement('div')
    const viewport = document.createElement('div')
    viewport.className = 'xterm-viewport'
    this.element.appendChild(viewport)
    parent?.appendChild(this.element)
  }
  refresh() {}
  scrollToBottom() {}
  scrollToLine() {}
  scrollLines() {}
  blur() {}
  focus() {}
  dispose() {}
  hasSelection() {
    return false
  }
  attachCustomKeyEventHandler() {}
  registerLinkProvider() {
    return { dispose() {} }
  }
  /** What the emulator's onData handler gets: typed keys. */
  type?: (data: string) => void
  onData(h: (data: string) => void) {
    this.type = h
    return { dispose() {} }
  }
  onScroll() {
    return { dispose() {} }
  }
  onResize() {
    return { dispose() {} }
  }
  onCursorMove() {
    return { dispose() {} }
  }
}

class Addon {
  term: FakeTerminal | null = null
  activate(t: FakeTerminal) {
    this.term = t
  }
  dispose() {}
}

export const xtermModule = { Terminal: FakeTerminal }
export const fitModule = { FitAddon: class extends Addon { fit() {} proposeDimensions() { return undefined } } }
export const searchModule = { SearchAddon: Addon }
export const unicodeModule = { Unicode11Addon: Addon }
export const serializeModule = {
  SerializeAddon: class extends Addon {
    serialize() {
      return this.term?.screen ?? ''
    }
  },
}
