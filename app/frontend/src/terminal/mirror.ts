// The textarea mirror of Android and iOS touch devices. On-screen keyboards
// edit the emulator's hidden textarea directly (autocorrect, swipe typing,
// compositions), so the emulator's own key events are unreliable there: the
// mirror compares the textarea with what it last mirrored and sends the
// difference, and filters the emulator's data events so nothing goes twice.

export const DEL = '\x7f'
export const DELETE_CREDIT_MAX = 8
export const CREDIT_WINDOW_KEYBOARD_MS = 1200
export const CREDIT_WINDOW_MS = 250
export const KEY_ECHO_MS = 150
export const BLANK_DUPLICATE_MS = 400

/** What the mirror may do with input now. */
export type InputGate = 'send' | 'defer' | 'swallow'

export interface MirrorHost {
  now(): number
  /** send: input enabled and no replace window; defer: a window, replay or claim is running; swallow: read-only. */
  gate(): InputGate
  send(data: string): void
  defer(data: string): void
  keyboardOpen(): boolean
  log(message: string, fields?: Record<string, unknown>): void
}

export interface KeyLike {
  key: string
  keyCode: number
  isComposing?: boolean
  ctrlKey?: boolean
  metaKey?: boolean
  altKey?: boolean
}

export interface TextareaLike {
  value: string
  selectionStart: number | null
  selectionEnd: number | null
}

/** What happens to a key down: the mirror sent it, the textarea edits it, or the emulator handles it. */
export type KeyOutcome = 'sent' | 'textarea' | 'emulator'

const isDelete = (d: string) => d === DEL || d === '\b'
const isLineEnd = (d: string) => d === '\r' || d === '\n'
// Printable: no control characters (escape sequences and C0 keys pass as keys).
const isPrintable = (d: string) => d.length > 0 && !/[\x00-\x1f\x7f]/.test(d)

export function commonPrefix(a: string, b: string): number {
  const n = Math.min(a.length, b.length)
  let i = 0
  while (i < n && a.charCodeAt(i) === b.charCodeAt(i)) i++
  return i
}

/** Length of the common suffix of a and b that does not reach back past `floor` in either. */
export function commonSuffix(a: string, b: string, floor: number): number {
  const n = Math.min(a.length, b.length) - floor
  let i = 0
  while (i < n && a.charCodeAt(a.length - 1 - i) === b.charCodeAt(b.length - 1 - i)) i++
  return i
}

export const isPhysicalKey = (ev: KeyLike) =>
  ev.keyCode !== 229 && ev.key !== 'Unidentified' && ev.key !== 'Process' && !ev.isComposing

export class TextareaMirror {
  lastValue = ''
  lineFloor = 0
  generation = 0
  deleteCredit = 0
  lastDeleteAt = 0
  lastMirrorSendAt = 0
  lastPhysicalKey: string | null = null
  lastPhysicalKeyAt = 0
  composing = false
  /** A physical key the emulator sent: the same character landing in the textarea is its echo. */
  keySent: { data: string; at: number } | null = null

  constructor(private host: MirrorHost) {}

  /** Takes the textarea's value as the new baseline (focus, blur, every forwarded key). */
  resync(value: string) {
    this.lastValue = value
    if (this.lineFloor > value.length) this.lineFloor = value.length
    this.generation++
  }

  /** The textarea changed: sends the difference to its last mirrored value. */
  mirror(value: string) {
    const old = this.lastValue
    if (value === old) return
    const gate = this.host.gate()
    if (gate === 'swallow') {
      this.lastValue = value
      this.lineFloor = Math.min(this.lineFloor, value.length)
      this.host.log('mirror edit swallowed: input disabled (read-only viewer)')
      return
    }
    const p = commonPrefix(old, value)
    let deletes = 0
    let inserted = ''
    let insertAt = p
    if (p >= this.lineFloor) {
      deletes = old.length - p
      inserted = value.slice(p)
    } else if (value.length <= this.lineFloor && old.startsWith(value)) {
      deletes = old.length - value.length
      this.lineFloor = value.length
      this.host.log('line-floor: tail truncation at floor, deletes forwarded')
    } else {
      const s = commonSuffix(old, value, p)
      if (old.length - s <= this.lineFloor) {
        this.lineFloor += value.length - old.length
        this.lastValue = value
        this.host.log('line-floor: edit confined to submitted text, floor remapped')
        return
      }
      deletes = old.length - this.lineFloor
      inserted = value.slice(p)
      insertAt = p
      this.lineFloor = p
      this.host.log('line-floor: straddling edit, current line rewritten')
    }
    const lastEnd = Math.max(inserted.lastIndexOf('\n'), inserted.lastIndexOf('\r'))
    if (lastEnd >= 0) this.lineFloor = insertAt + lastEnd + 1
    this.lastValue = value
    const keySent = this.keySent
    this.keySent = null
    // Chromium lets a physical blank reach the textarea after the emulator sent it.
    if (!deletes && keySent && inserted === keySent.data && this.host.now() - keySent.at <= KEY_ECHO_MS) {
      this.host.log('textarea edit is the echo of a key already sent')
      return
    }
    // A line feed typed in the textarea is Enter to the shell.
    const payload = DEL.repeat(deletes) + inserted.replace(/\r?\n/g, '\r')
    if (!payload) return
    if (deletes) {
      this.deleteCredit = Math.min(DELETE_CREDIT_MAX, this.deleteCredit + deletes)
      this.lastDeleteAt = this.host.now()
    }
    if (gate === 'defer') {
      this.host.defer(payload)
      this.host.log('mirror edit deferred in replace/replay/claim window', { bytes: payload.length })
      return
    }
    this.lastMirrorSendAt = this.host.now()
    this.host.send(payload)
    this.host.log('mirrored textarea edit to PTY', { bytes: payload.length, deletes })
  }

  /**
   * iOS: a composition update or "beforeinput" carried text the textarea
   * does not show yet; `candidate` is the value it will have, computed
   * against the baseline of `generation`.
   */
  mirrorFromEvent(candidate: string, generation: number) {
    if (generation !== this.generation) {
      this.host.log('composition result dropped: outdated baseline')
      return
    }
    this.mirror(candidate)
  }

  compositionStart() {
    this.composing = true
  }

  compositionEnd(value: string) {
    this.composing = false
    this.mirror(value)
  }

  /** A key down on the textarea (rules for physical keys and Backspace). */
  keyDown(ev: KeyLike, textarea: TextareaLike): KeyOutcome {
    const physical = isPhysicalKey(ev)
    this.keySent = null
    if (physical && ev.key.length === 1 && !ev.ctrlKey && !ev.metaKey) {
      this.lastPhysicalKey = ev.key
      this.lastPhysicalKeyAt = this.host.now()
    }
    if (ev.key === 'Backspace' && this.host.keyboardOpen()) {
      const atStart = textarea.value === '' || (textarea.selectionStart === 0 && textarea.selectionEnd === 0)
      if (!atStart) return 'textarea'
      const gate = this.host.gate()
      if (gate === 'send') this.host.send(DEL)
      else if (gate === 'defer') this.host.defer(DEL)
      return 'sent'
    }
    return 'emulator'
  }

  /** Whether the emulator's own data event goes on to the PTY; `physical`: a physical key's events produced it. */
  filterData(data: string, physical: boolean, textareaValue: string): boolean {
    const now = this.host.now()
    if (this.composing) {
      if (isLineEnd(data)) {
        this.composing = false
        return true
      }
      if (isDelete(data) && this.deleteCredit > 0) this.deleteCredit--
      return false
    }
    if (isDelete(data)) {
      const window = this.host.keyboardOpen() ? CREDIT_WINDOW_KEYBOARD_MS : CREDIT_WINDOW_MS
      if (this.deleteCredit > 0 && now - this.lastDeleteAt <= window) {
        this.deleteCredit--
        return false
      }
      if (this.host.keyboardOpen()) {
        this.host.log('onData delete dropped as late echo')
        return false
      }
      return true
    }
    if (isPrintable(data)) {
      if (data === ' ' && now - this.lastMirrorSendAt <= BLANK_DUPLICATE_MS) return false
      // A key's events may also flush a running composition (already mirrored):
      // only the key's own character is the key.
      if (physical && data === this.lastPhysicalKey) {
        this.keySent = { data, at: now }
        return true
      }
      if (data === this.lastPhysicalKey && now - this.lastPhysicalKeyAt <= KEY_ECHO_MS && textareaValue === this.lastValue) {
        this.host.log('onData forwarded as real-key echo')
        return true
      }
      return false
    }
    return true
  }
}
