import { describe, expect, it } from 'vitest'
import { DEL, TextareaMirror, type InputGate } from '../src/terminal/mirror'

// A mirror on a fake clock; `sent` and `deferred` collect what reaches the PTY.
function rig(opts: { gate?: InputGate; keyboard?: boolean } = {}) {
  const r = {
    t: 1000,
    gate: opts.gate ?? ('send' as InputGate),
    keyboard: opts.keyboard ?? true,
    sent: [] as string[],
    deferred: [] as string[],
    logs: [] as string[],
  }
  const m = new TextareaMirror({
    now: () => r.t,
    gate: () => r.gate,
    send: (d) => r.sent.push(d),
    defer: (d) => r.deferred.push(d),
    keyboardOpen: () => r.keyboard,
    log: (msg) => r.logs.push(msg),
  })
  return { r, m }
}
const ta = (value: string, caret = value.length) => ({ value, selectionStart: caret, selectionEnd: caret })
const key = (k: string, keyCode = k.length === 1 ? k.toUpperCase().charCodeAt(0) : 8) => ({ key: k, keyCode })

describe('textarea mirror: edits become PTY input', () => {
  it('a swiped word, then a corrected last letter, sends the word, one DEL and the letter, and nothing twice', () => {
    const { r, m } = rig()
    m.compositionStart()
    m.mirror('hellp')
    // The emulator reports the composed text too: already mirrored.
    expect(m.filterData('hellp', false, 'hellp')).toBe(false)
    m.compositionEnd('hellp')
    m.compositionStart()
    m.mirror('hello')
    m.compositionEnd('hello')
    expect(m.filterData('hello', false, 'hello')).toBe(false)
    expect(r.sent).toEqual(['hellp', `${DEL}o`])
  })

  it.each([
    ['append', 'ab', 'abc', 'c'],
    ['delete two', 'abcd', 'ab', DEL + DEL],
    ['replace the middle', 'abcd', 'aXd', DEL + DEL + DEL + 'Xd'],
    ['a line feed becomes Enter', 'ls', 'ls\n', '\r'],
  ])('%s', (_name, before, after, payload) => {
    const { r, m } = rig()
    m.resync(before)
    m.mirror(after)
    expect(r.sent).toEqual([payload])
  })

  it('after a line end the submitted text is out of reach', () => {
    const { r, m } = rig()
    m.mirror('ls\n')
    expect(m.lineFloor).toBe(3)
    // Autocorrect rewrites the submitted word: nothing is sent, the floor follows.
    m.mirror('lsx\n')
    expect(r.logs).toContain('line-floor: edit confined to submitted text, floor remapped')
    expect(m.lineFloor).toBe(4)
    // Deleting into the submitted text deletes only what the shell still has.
    m.mirror('lsx\npw')
    m.mirror('ls')
    expect(r.logs).toContain('line-floor: tail truncation at floor, deletes forwarded')
    expect(m.lineFloor).toBe(2)
    // The removed characters go, the submitted line end too (an editor joins the lines).
    expect(r.sent).toEqual(['ls\r', 'pw', DEL.repeat(4)])
  })

  it('an edit across the floor deletes the current line and retypes it from the edit', () => {
    const { r, m } = rig()
    m.mirror('ab\ncd')
    r.sent = []
    m.mirror('aXd')
    expect(r.logs).toContain('line-floor: straddling edit, current line rewritten')
    expect(r.sent).toEqual([DEL + DEL + 'Xd'])
    expect(m.lineFloor).toBe(1)
  })

  it('a read-only viewer only remembers; a replace window or pending claim defers', () => {
    const { r, m } = rig({ gate: 'swallow' })
    m.mirror('abc')
    expect(r.sent).toEqual([])
    expect(r.logs).toContain('mirror edit swallowed: input disabled (read-only viewer)')
    r.gate = 'defer'
    m.mirror('abcd')
    expect(r.deferred).toEqual(['d'])
    r.gate = 'send'
    m.mirror('abcde')
    expect(r.sent).toEqual(['e'])
  })

  it('an iOS composition result against an outdated baseline is dropped', () => {
    const { r, m } = rig()
    const gen = m.generation
    m.resync('')
    m.mirrorFromEvent('late', gen)
    m.mirrorFromEvent('now', m.generation)
    expect(r.sent).toEqual(['now'])
  })
})

describe('textarea mirror: the emulator\'s own data', () => {
  it('a delete echoed after a mirrored delete uses up a credit and is dropped; an uncredited one passes only without the keyboard', () => {
    const { r, m } = rig({ keyboard: false })
    m.resync('abc')
    m.mirror('ab')
    expect(m.deleteCredit).toBe(1)
    r.t += 100
    expect(m.filterData(DEL, true, 'ab')).toBe(false)
    expect(m.deleteCredit).toBe(0)
    expect(m.filterData(DEL, true, 'ab')).toBe(true)
    r.keyboard = true
    expect(m.filterData(DEL, true, 'ab')).toBe(false)
  })

  it('the credit lasts longer with the keyboard open and never exceeds 8', () => {
    const { r, m } = rig({ keyboard: true })
    m.resync('x'.repeat(20))
    m.mirror('')
    expect(m.deleteCredit).toBe(8)
    r.keyboard = false
    r.t += 600
    // Past the 250 ms window without the keyboard: an uncredited delete.
    expect(m.filterData(DEL, true, '')).toBe(true)
    r.keyboard = true
    expect(m.filterData(DEL, true, '')).toBe(false)
    expect(m.deleteCredit).toBe(7)
  })

  it('during a composition only line ends pass, and they end it', () => {
    const { m } = rig()
    m.compositionStart()
    expect(m.filterData('a', true, '')).toBe(false)
    expect(m.filterData('\x1b[A', true, '')).toBe(false)
    expect(m.filterData('\r', true, '')).toBe(true)
    expect(m.composing).toBe(false)
  })

  it('printable data passes from a physical key or as its quick echo; a blank right after a mirror send is a duplicate', () => {
    const { r, m } = rig()
    m.keyDown(key('q'), ta(''))
    expect(m.filterData('q', true, '')).toBe(true)
    r.t += 100
    expect(m.filterData('q', false, '')).toBe(true)
    expect(r.logs).toContain('onData forwarded as real-key echo')
    r.t += 100
    expect(m.filterData('q', false, '')).toBe(false)
    // Control keys and escape sequences always pass.
    expect(m.filterData('\x1b[D', false, '')).toBe(true)
    expect(m.filterData('\t', false, '')).toBe(true)
    // A key that flushes the emulator's composition: the composed text was mirrored already.
    m.keyDown(key('Enter', 13), ta('word'))
    expect(m.filterData('word', true, 'word')).toBe(false)
    m.mirror('w')
    r.t += 300
    m.keyDown(key(' ', 32), ta('w'))
    expect(m.filterData(' ', true, 'w')).toBe(false)
    r.t += 200
    expect(m.filterData(' ', true, 'w')).toBe(true)
  })

  it('a physical blank the emulator sent, then found in the textarea, goes once (the first of a line too)', () => {
    const { r, m } = rig()
    for (const before of ['x', 'x y']) {
      r.t += 1000
      m.resync(before)
      m.keyDown(key(' ', 32), ta(before))
      expect(m.filterData(' ', true, before)).toBe(true)
      m.mirror(before + ' ')
    }
    expect(r.sent).toEqual([])
    // A later edit of the textarea is the keyboard's own again.
    m.mirror('x y z')
    expect(r.sent).toEqual(['z'])
  })

  it('a key of an on-screen keyboard (229, Unidentified, composing) is not physical', () => {
    const { m } = rig()
    for (const k of [{ key: 'a', keyCode: 229 }, { key: 'Unidentified', keyCode: 0 }, { key: 'a', keyCode: 65, isComposing: true }]) m.keyDown(k, ta(''))
    expect(m.lastPhysicalKey).toBe(null)
  })
})

describe('textarea mirror: Backspace with the keyboard open', () => {
  it.each([
    ['an empty textarea', ta(''), 'sent', [DEL]],
    ['the caret at the start', ta('abc', 0), 'sent', [DEL]],
    ['text before the caret', ta('abc'), 'textarea', []],
  ] as const)('%s', (_n, area, outcome, sent) => {
    const { r, m } = rig({ keyboard: true })
    expect(m.keyDown(key('Backspace'), area)).toBe(outcome)
    expect(r.sent).toEqual(sent)
  })

  it('without the keyboard the emulator handles it', () => {
    const { r, m } = rig({ keyboard: false })
    expect(m.keyDown(key('Backspace'), ta(''))).toBe('emulator')
    expect(r.sent).toEqual([])
  })
})
