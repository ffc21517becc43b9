import { beforeEach, describe, expect, it } from 'vitest'
import { debug, info, readLines, resetDiagnosticsForTests, sanitize, startDiagnostics, DIAGNOSTICS_KEY } from '../src/lib/diagnostics'

let clock = 0
beforeEach(() => {
  localStorage.clear()
  clock = Date.parse('2026-01-05T10:00:00.000Z')
  resetDiagnosticsForTests(() => clock)
})

describe('diagnostics log', () => {
  it('renders a line with time, level, scope, message and data', () => {
    info('app', 'frontend diagnostics initialized', { href: 'x' })
    expect(readLines()).toEqual(['2026-01-05T10:00:00.000Z [INFO] [app] frontend diagnostics initialized {"href":"x"}'])
    expect(JSON.parse(localStorage.getItem(DIAGNOSTICS_KEY)!)).toHaveLength(1)
  })

  it.each(['apiKey', 'Authorization', 'token_count', 'user_secret', 'private_key', 'privatekey', 'passphrase', 'api_key'])(
    'redacts the value under %s',
    (key) => expect((sanitize({ [key]: { nested: 'x' } }) as Record<string, unknown>)[key]).toBe('[redacted]'),
  )

  it('cuts long text, long lists and deep nesting', () => {
    const s = sanitize({ text: 'a'.repeat(2000), list: Array.from({ length: 20 }, (_, i) => i), deep: { b: { c: 1 } } }) as any
    expect(s.text).toBe('a'.repeat(500) + '…')
    expect(s.list).toHaveLength(12)
    expect(s.deep.b).toBe('[Object]')
  })

  it('keeps five debug lines per message per 10 s and reports the rest', () => {
    for (let i = 0; i < 8; i++) debug('s', 'tick')
    expect(readLines()).toHaveLength(5)
    clock += 10_001
    debug('s', 'tick')
    const lines = readLines()
    expect(lines).toHaveLength(7)
    expect(lines[5]).toContain('[DEBUG] [s] tick (3 similar lines suppressed)')
    expect(lines[6]).toMatch(/\[DEBUG\] \[s\] tick$/)
  })

  it('drops the oldest line beyond 1500 and reads the last N', () => {
    for (let i = 0; i < 1501; i++) info('s', `line ${i}`)
    const lines = readLines()
    expect(lines).toHaveLength(1500)
    expect(lines[0]).toContain('line 1')
    expect(readLines(2).map((l) => l.split(' ').pop())).toEqual(['1499', '1500'])
    expect(readLines(0)).toEqual([])
    expect(readLines(-3)).toEqual([])
  })

  it('writes its start line as it starts, before the lines of what starts after it', () => {
    startDiagnostics()
    info('app', 'mounted')
    const stored: string[] = JSON.parse(localStorage.getItem(DIAGNOSTICS_KEY)!)
    expect(stored).toHaveLength(2)
    expect(stored[0]).toContain(' [INFO] [app] frontend diagnostics initialized {')
    expect(stored[1]).toMatch(/ \[INFO\] \[app\] mounted$/)
  })

  it('an unreadable stored ring starts empty', () => {
    localStorage.setItem(DIAGNOSTICS_KEY, '{not json')
    resetDiagnosticsForTests(() => clock)
    expect(readLines()).toEqual([])
  })
})
