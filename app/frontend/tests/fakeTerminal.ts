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
  /**
   * When set, the buffer follows the screen as the real one does: the rows
   * past the last screen are scrollback, a view at the bottom stays there
   * as rows come, and the scroll calls move it and are reported.
   */
  countsRows = false
  private scrolled: ((y: number) => void)[] = []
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
        this.countRows()
        w.done?.()
      }
    }, 0)
  }
  reset() {
    this.resets++
    this.screen = ''
    this.countRows()
  }
  /** The screen's rows (lines end in a line feed, a carriage return before it). */
  lines() {
    return this.screen.split('\n').map((l) => l.replace(/\r$/, ''))
  }
  private countRows() {
    if (!this.countsRows) return
    const b = this.buffer.active
    const following = b.viewportY >= b.baseY
    b.baseY = Math.max(0, this.lines().length - this.rows)
    if (following || b.viewportY > b.baseY) this.moveTo(b.baseY)
  }
  private moveTo(y: number) {
    const b = this.buffer.active
    const to = Math.max(0, Math.min(b.baseY, y))
    if (to === b.viewportY) return
    b.viewportY = to
    for (const h of this.scrolled) h(to)
  }
  resize(cols: number, rows: number) {
    this.cols = cols
    this.rows = rows
  }
  loadAddon(addon: { activate?: (t: FakeTerminal) => void }) {
    addon.activate?.(this)
  }
  /** Opened while set, an emulator has the renderer's width cache where xterm.js keeps it. */
  static measures = false
  /** The characters its width cache was asked for, in order. */
  widthsAsked: string[] = []
  _core?: { _renderService: { _renderer: { value: { _widthCache: { get: (c: string) => number } } } } }
  /** Like the real emulator: an element holding its scrolling viewport. */
  open(parent?: HTMLElement) {
    if (FakeTerminal.measures) this._core = { _renderService: { _renderer: { value: { _widthCache: { get: (c) => (this.widthsAsked.push(c), 8) } } } } }
    this.element = document.createElement('div')
    const viewport = document.createElement('div')
    viewport.className = 'xterm-viewport'
    this.element.appendChild(viewport)
    parent?.appendChild(this.element)
  }
  refresh() {}
  scrollToBottom() {
    if (this.countsRows) this.moveTo(this.buffer.active.baseY)
  }
  scrollToLine(y: number) {
    if (this.countsRows) this.moveTo(y)
  }
  scrollLines(n: number) {
    if (this.countsRows) this.moveTo(this.buffer.active.viewportY + n)
  }
  /**
   * The viewport element scrolled (by the user, or by the emulator's own
   * late event) and the emulator followed it: only the element's event
   * says so.
   */
  viewportScrollsTo(y: number) {
    this.buffer.active.viewportY = Math.max(0, Math.min(this.buffer.active.baseY, y))
    this.element!.querySelector('.xterm-viewport')!.dispatchEvent(new Event('scroll'))
  }
  blur() {}
  focus() {}
  dispose() {}
  hasSelection() {
    return false
  }
  /** The key handler the terminal module gave the emulator. */
  keyHandler?: (ev: KeyboardEvent) => boolean
  attachCustomKeyEventHandler(h: (ev: KeyboardEvent) => boolean) {
    this.keyHandler = h
  }
  registerLinkProvider() {
    return { dispose() {} }
  }
  /** Rows are never dropped here: a marker stays on its row. */
  registerMarker(offset: number) {
    const b = this.buffer.active
    return { line: b.baseY + b.cursorY + offset, isDisposed: false, dispose() {} }
  }
  /** What the emulator's onData handler gets: typed keys. */
  type?: (data: string) => void
  onData(h: (data: string) => void) {
    this.type = h
    return { dispose() {} }
  }
  onScroll(h: (y: number) => void) {
    this.scrolled.push(h)
    return { dispose: () => (this.scrolled = this.scrolled.filter((x) => x !== h)) }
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
