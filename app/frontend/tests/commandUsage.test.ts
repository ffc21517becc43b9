import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { fakeCore, freshPinia } from './helpers'
import { useCommandUsageStore, normalizeEntries, visibleText, ECHO_WAIT_MS } from '../src/stores/commandUsage'
import { showsPrompt } from '../src/terminal/text'

beforeEach(() => {
  freshPinia()
  vi.useFakeTimers()
})
afterEach(() => vi.useRealTimers())

const P = 'proj'
const counts = (u: ReturnType<typeof useCommandUsageStore>) => Object.fromEntries(u.getEntries(P).map((e) => [e.command, e.count]))

/** Types each input chunk, then lets the shell answer with its output chunk. */
function session(steps: [input: string, output: string][], reader?: () => string | null) {
  fakeCore()
  const u = useCommandUsageStore()
  if (reader) u.registerCommandLineReader('s', reader)
  for (const [input, output] of steps) {
    u.trackTerminalInput('s', P, input)
    if (output) u.noteTerminalOutput('s', output)
  }
  vi.advanceTimersByTime(ECHO_WAIT_MS)
  return counts(u)
}

describe('terminal line tracking', () => {
  it.each<[string, [string, string][], Record<string, number>]>([
    ['a typed, echoed line', [['l', 'l'], ['s', 's'], ['\r', '\r\n']], { ls: 1 }],
    ['backspaces edit the draft', [['l', 'l'], ['s', 's'], ['\x7f\x7f', '\b \b\b \b'], ['pwd', 'pwd'], ['\r', '\r\n']], { pwd: 1 }],
    ['a line pasted with its Enter, echoed afterwards', [['ls -la\r', 'ls -la\r\ntotal 0\r\n']], { 'ls -la': 1 }],
    ['Ctrl+C drops the draft', [['rm x', 'rm x'], ['\x03', '^C\r\n'], ['\r', '\r\n']], {}],
    ['a multi-line paste is not a command', [['\x1b[200~a\rb\x1b[201~', 'a\r\nb'], ['\r', '\r\n']], {}],
    ['an escape sequence in the echo does not hide it', [['git st', '\x1b[32mgit\x1b[0m st'], ['\r', '\r\n']], { 'git st': 1 }],
  ])('%s', (_label, steps, want) => expect(session(steps)).toEqual(want))

  it('never records what was typed at a prompt that hides its echo', () => {
    expect(
      session([
        ['sudo true', 'sudo true'],
        ['\r', '\r\n[sudo] password for me: '],
        ['hunter2', ''],
        ['\r', '\r\n'],
        ['ssh-keygen -p', 'ssh-keygen -p'],
        ['\r', '\r\nEnter old passphrase: '],
        ['s3cret\r', '\r\n'],
      ]),
    ).toEqual({ 'sudo true': 1, 'ssh-keygen -p': 1 })
  })

  // Only what is typed at the shell's prompt is a command: a token pasted
  // into a running `cat` is echoed too, and must not be kept and offered.
  it('a line entered where the cursor line shows no prompt is not recorded', () => {
    fakeCore()
    const u = useCommandUsageStore()
    let screen = '$ '
    u.registerCommandLineReader('s', () => null, () => showsPrompt(screen))
    for (const [input, output, shown] of [['cat', 'cat', '$ cat'], ['\r', '\r\n', ''], ['sk-live-123', 'sk-live-123', 'sk-live-123'], ['\r', '\r\n', '']]) {
      if (shown) screen = shown
      u.trackTerminalInput('s', P, input)
      u.noteTerminalOutput('s', output)
    }
    vi.advanceTimersByTime(ECHO_WAIT_MS)
    expect(counts(u)).toEqual({ cat: 1 })
  })

  it('a hidden line whose echo never comes is forgotten after the wait', () => {
    fakeCore()
    const u = useCommandUsageStore()
    u.trackTerminalInput('s', P, 'hunter2\r')
    vi.advanceTimersByTime(ECHO_WAIT_MS)
    u.noteTerminalOutput('s', 'hunter2\r\n')
    expect(counts(u)).toEqual({})
  })

  it('history recall counts the line the reader shows; with no reader nothing', () => {
    expect(session([['\x1b[A', 'make test'], ['\r', '\r\n']], () => 'make test')).toEqual({ 'make test': 1 })
    freshPinia()
    expect(session([['\x1b[A', 'make test'], ['\r', '\r\n']])).toEqual({})
  })
})

describe('loading and saving', () => {
  it('uses tracked before the stored list loaded add up', async () => {
    let release!: (v: unknown) => void
    fakeCore({ load_project_command_usage: () => new Promise((r) => (release = r)) })
    const u = useCommandUsageStore()
    const loading = u.ensureLoaded(P)
    u.trackPromptSubmission(P, 'ls')
    release([{ command: 'ls', count: 3, pinned: false }])
    await loading
    expect(counts(u)).toEqual({ ls: 4 })
  })

  it('five quick changes cause one save', async () => {
    const core = fakeCore({ load_project_command_usage: () => [] })
    const u = useCommandUsageStore()
    for (const c of ['a', 'b', 'c', 'a', 'b']) u.trackPromptSubmission(P, c)
    await vi.advanceTimersByTimeAsync(299)
    expect(core.named('save_project_command_usage')).toHaveLength(0)
    await vi.advanceTimersByTimeAsync(1)
    const saves = core.named('save_project_command_usage')
    expect(saves).toHaveLength(1)
    expect(saves[0].args.entries).toEqual([
      { command: 'a', count: 2, pinned: false }, { command: 'b', count: 2, pinned: false }, { command: 'c', count: 1, pinned: false },
    ])
  })

  it('sorts pinned first, then by count, then by name', () => {
    fakeCore()
    const u = useCommandUsageStore()
    for (const c of ['b', 'b', 'a', 'z']) u.trackPromptSubmission(P, c)
    u.togglePinned(P, 'z')
    expect(u.getEntries(P).map((e) => e.command)).toEqual(['z', 'b', 'a'])
  })
})

it('normalising trims, merges and repairs counts', () => {
  expect(normalizeEntries([{ command: ' ls ', count: 2.7 }, { command: 'ls', count: -1, pinned: true }, { command: '', count: 1 }, { command: 'x', count: 'NaN' }])).toEqual([
    { command: 'ls', count: 2, pinned: true }, { command: 'x', count: 0, pinned: false },
  ])
})

it('visible text drops escape sequences and applies backspaces, carrying a split sequence', () => {
  expect(visibleText('a\x1b[1;32mb\x1b]0;t\x07c\bd')).toEqual({ text: 'abd', carry: '' })
  expect(visibleText('x\x1b[3')).toEqual({ text: 'x', carry: '\x1b[3' })
})
