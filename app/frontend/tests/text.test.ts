import { describe, expect, it } from 'vitest'
import { baseName, capitalise, cn, errorText, formatBytes, joinPath, pathDisplayName } from '../src/lib/text'
import { localDateTime, relativeTime } from '../src/lib/composables'
import { isIgnorableDaemonError } from '../src/features/sessions/errors'
import { heartbeatAge } from '../src/lib/heartbeat'

const ID = '0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d'

describe('shared text helpers', () => {
  it.each([
    [new Error('not connected to daemon'), 'Not connected to daemon'],
    ['session not found', 'Session not found'],
    [42, '42'],
    ['', ''],
  ])('errorText(%j) = %j', (input, want) => expect(errorText(input)).toBe(want))

  it.each([
    [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [1048576, '1.0 MB'], [1024 ** 5, '1024.0 TB'],
  ])('formatBytes(%d) = %s', (n, want) => expect(formatBytes(n)).toBe(want))

  it.each([
    ['/a/b/c/', 'c'], ['C:\\x\\y', 'y'], ['plain', 'plain'], ['/', '/'],
  ])('baseName(%j) = %j', (p, want) => expect(baseName(p)).toBe(want))

  it.each([
    ['/home/u/', '//a//b', '/home/u/a/b'], ['C:\\w', 'x/y', 'C:\\w\\x\\y'], ['/base', '', '/base'],
  ])('joinPath(%j, %j) = %j', (b, p, want) => expect(joinPath(b, p)).toBe(want))

  it('a UUID base name shows the label when one is given', () => {
    expect(pathDisplayName(`/tmp/${ID}`, 'My project')).toBe('My project')
    expect(pathDisplayName(`/tmp/${ID}`, '  ')).toBe(ID)
  })

  it('capitalise and class merge', () => {
    expect(capitalise('abc')).toBe('Abc')
    expect(cn('a b', ['c', { d: true, e: false }], 'a')).toBe('b c d a')
  })
})

describe('relative time', () => {
  const now = Date.parse('2026-01-05T10:00:00Z')
  it.each([
    [null, '-'], ['not a time', '-'], [now + 2000, 'just now'], [now + 4000, 'in 4s'], [now - 3000, 'just now'],
    [now - 59 * 60_000, '59m ago'], [now - 25 * 3600_000, '1d ago'], [now - 90_000, '1m ago'],
  ])('%j reads %j', (stamp, want) => expect(relativeTime(stamp as never, now)).toBe(want))
})

describe('daemon errors that stay silent', () => {
  it.each([
    ['node is not part of a cluster', true],
    ['daemon not in cluster mode', true],
    ['failed to claim session: busy', true],
    [`Session ${ID.toUpperCase()} NOT FOUND`, true],
    [`session not found:${ID}`, true],
    [`cannot subscribe to session ${ID}: gone`, true],
    [`cannot attach to session ${ID}: gone`, true],
    [`session ${ID} has no active PTY process`, true],
    [`session ${ID} has no active PTY process!`, false],
    ['permission denied', false],
    // An older daemon's reply that does not name the session.
    ['session not found', true],
    ['session not found here', false],
  ])('%j -> %j', (msg, silent) => expect(isIgnorableDaemonError(msg)).toBe(silent))
})

describe('heartbeat age', () => {
  it.each([
    [null, 'N/A', 'text-destructive'], [1000, '<1s', 'text-success'], [20_000, '20s', 'text-warning'],
    [14_999, '14s', 'text-success'], [30_000, '30s', 'text-destructive'], [125_000, '2m', 'text-destructive'],
  ])('%j ms reads %s in %s', (age, text, tone) => expect(heartbeatAge(age)).toEqual({ text, tone }))
})

describe('local date and time', () => {
  it.each(['2026-01-02T13:04:05Z', '1999-12-31T23:59:59.500Z', '2026-07-01T00:00:00+02:00'])('%s reads as toLocaleString() does', (stamp) =>
    expect(localDateTime(stamp)).toBe(new Date(stamp).toLocaleString()))
  it.each([null, undefined, '', 'not a date'])('%j reads as nothing', (stamp) => expect(localDateTime(stamp)).toBe(''))
})

describe('class merge', () => {
  it('de-duplicates only until tailwind-merge has come, then a computed class list is merged again', async () => {
    const { computed } = await import('vue')
    const { classMergeReady } = await import('../src/lib/text')
    const classes = computed(() => cn('btn px-2', 'px-4', 'btn'))
    expect(classes.value).toBe('px-2 px-4 btn')
    await classMergeReady()
    expect(classes.value).toBe('px-4 btn')
  })
})
