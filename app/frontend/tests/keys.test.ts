import { describe, expect, it, vi } from 'vitest'
import { chordOf, displayChord } from '../src/lib/chords'
import { matchViewKey } from '../src/lib/composables'
import { builtInCommands, effectiveChord, filterCommands, matchChord, withOverride, type BuiltInActions } from '../src/lib/palette'
import { decideKey, decodeOsc52, pastePayload, tailLimit, typedPaths, commandFromLine } from '../src/terminal/text'

const key = (init: Partial<KeyboardEvent> & { code?: string }) =>
  ({ key: '', code: '', ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, type: 'keydown', ...init }) as KeyboardEvent

describe('chords', () => {
  it.each([
    [{ key: 't', code: 'KeyT', ctrlKey: true }, 'Mod+T'],
    [{ key: '?', code: 'Slash', shiftKey: true }, 'Shift+Slash'],
    [{ key: '1', code: 'Digit1', metaKey: true, altKey: true }, 'Mod+Alt+1'],
    [{ key: 'F2', code: 'F2' }, 'F2'],
    [{ key: 'x', code: '' }, 'x'],
    [{ key: 'Shift', code: 'ShiftLeft', shiftKey: true }, null],
  ])('%j -> %j', (init, want) => expect(chordOf(key(init))).toBe(want))

  it.each([
    ['Mod+Shift+T', true, '⌘⇧T'],
    ['Mod+Shift+T', false, 'Ctrl+Shift+T'],
    ['Shift+Slash', false, 'Shift+/'],
    ['Mod+Delete', false, 'Ctrl+Del'],
  ])('%s on mac=%j shows %s', (chord, mac, want) => expect(displayChord(chord, mac)).toBe(want))
})

function commands(overrides: Record<string, string> = {}) {
  const a: BuiltInActions = {
    go: vi.fn(), currentPath: () => '/', emitSoon: vi.fn(), openDocumentation: vi.fn(), openNavigationDialog: vi.fn(),
    setNavigationProfile: vi.fn(), quickNewSession: vi.fn(async () => true), openShortcutHelp: vi.fn(),
  }
  return { a, list: builtInCommands(a, overrides) }
}

describe('palette commands', () => {
  it('an override of the empty text removes the default chord; a rebind sets one', () => {
    expect(effectiveChord('nav-tasks', {})).toBe('K')
    expect(effectiveChord('nav-tasks', { 'nav-tasks': '' })).toBeNull()
    const next = withOverride({}, 'nav-notes', 'Shift+N')
    expect(next).toEqual({ 'nav-notes': 'Shift+N' })
    expect(withOverride(next, 'nav-notes', null)).toEqual({})
  })

  it('filtering with "cron" keeps only Go to Tasks', () => {
    expect(filterCommands(commands().list, 'cron').map((c) => c.label)).toEqual(['Go to Tasks'])
  })

  it('plain-letter chords never fire in a field; Mod+Shift chords do', () => {
    const { list } = commands()
    const input = document.createElement('input')
    const inField = (init: Partial<KeyboardEvent>) => Object.assign(key(init), { target: input }) as KeyboardEvent
    expect(matchChord(list, inField({ key: 'n', code: 'KeyN' }))).toBeNull()
    expect(matchChord(list, inField({ key: 't', code: 'KeyT', ctrlKey: true }))).toBeNull()
    expect(matchChord(list, inField({ key: 'T', code: 'KeyT', ctrlKey: true, shiftKey: true }))?.id).toBe('quick-new-session')
    expect(matchChord(list, Object.assign(key({ key: 'n', code: 'KeyN' }), { target: document.body }))?.id).toBe('nav-workspace')
    expect(matchChord(list, Object.assign(key({ key: 'n', code: 'KeyN', altKey: true }), { target: document.body }))).toBeNull()
  })

  it('Go to Terminals opens the session list', () => {
    const { a, list } = commands()
    list.find((c) => c.id === 'nav-workspace')!.run()
    expect(a.go).toHaveBeenCalledWith('/sessions')
  })
})

describe('view key bindings', () => {
  const bindings = [
    { key: 'n', run: () => 'n' },
    { key: 'k', ctrl: true, run: () => 'ctrl-k' },
    { key: 'T', ctrl: true, shift: true, run: () => 'ctrl-shift-t' },
  ]
  it.each([
    [{ key: 'n' }, 'n'],
    [{ key: 'n', altKey: true }, 'n'],
    [{ key: 'N', shiftKey: true }, null],
    [{ key: 'n', ctrlKey: true }, null],
    [{ key: 'k', metaKey: true }, 'ctrl-k'],
    [{ key: 'k' }, null],
    [{ key: 'T', ctrlKey: true, shiftKey: true }, 'ctrl-shift-t'],
  ])('%j runs %s', (init, want) => {
    const b = matchViewKey(bindings, key(init))
    expect(b ? (b.run as () => string)() : null).toBe(want)
  })
  it('a key pressed in a field is left to the field', () => {
    const input = document.createElement('input')
    const e = { ...key({ key: 'n' }), target: input } as KeyboardEvent
    expect(matchViewKey(bindings, e)).toBeNull()
  })
})

describe('terminal keys', () => {
  it.each([
    [{ key: 't', ctrlKey: true }, false, { kind: 'page' }],
    [{ key: 'W', ctrlKey: true, shiftKey: true }, false, { kind: 'page' }],
    [{ key: 'ArrowLeft', ctrlKey: true, altKey: true }, false, { kind: 'page' }],
    [{ key: 'c', ctrlKey: true }, true, { kind: 'page' }],
    [{ key: 'c', ctrlKey: true }, false, { kind: 'terminal' }],
    [{ key: 'Backspace', ctrlKey: true }, false, { kind: 'send', data: '\x17' }],
    [{ key: 'Delete', ctrlKey: true }, false, { kind: 'send', data: '\x1bd' }],
    [{ key: 'Enter', shiftKey: true }, false, { kind: 'send', data: '\x1b\r' }],
    [{ key: 'a' }, false, { kind: 'terminal' }],
  ])('%j (selection %j) -> %j', (init, sel, want) => expect(decideKey(key(init), sel)).toEqual(want))
})

describe('OSC 52', () => {
  it.each([
    ['c;' + btoa('hello'), 'hello'],
    [';' + btoa('x'), 'x'],
    ['p;' + btoa('x'), null],
    ['c;not base64!', null],
    ['c;' + btoa('\xff\xfe'), null],
    ['nosemicolon', null],
  ])('%j -> %j', (data, want) => expect(decodeOsc52(data)).toBe(want))
})

describe('pasting and paths', () => {
  it.each([
    ['a\nb', true, '\x1b[200~a\rb\x1b[201~'],
    ['a\r\nb', true, '\x1b[200~a\rb\x1b[201~'],
    ['ab', true, 'ab'],
    // The program has not asked for bracketed paste (dash, `cat`, a heredoc).
    ['a\nb', false, 'a\rb'],
    ['a\r\nb', false, 'a\rb'],
  ])('paste %j (bracketed paste on: %s) sends %j', (text, bracketed, want) => expect(pastePayload(text, bracketed)).toBe(want))

  it('a saved path with a blank or quote is quoted', () => {
    expect(typedPaths(['/tmp/a.png', '/tmp/my file.txt', '/tmp/q"x'])).toBe(' /tmp/a.png "/tmp/my file.txt" "/tmp/q\\"x" ')
  })

  it('the touch tail keeps at most N lines', () => {
    expect(tailLimit('a\nb\nc\nd', 2)).toEqual({ text: 'c\nd', truncated: true })
    expect(tailLimit('a\nb', 5)).toEqual({ text: 'a\nb', truncated: false })
  })

  it.each([
    ['user@host:~$ make test', 'make test'],
    ['❯ git status', 'git status'],
    ['$ ', null],
    ['no prompt here', 'no prompt here'],
  ])('command line of %j is %j', (line, want) => expect(commandFromLine(line)).toBe(want))
})
