import { describe, expect, it } from 'vitest'
import { attachmentName, clipboardImageName, nodeBadge, scrollBadge } from '../src/terminal/pane'

describe('terminal pane texts', () => {
  it.each([
    ['web', 'laptop', 'web (laptop)'],
    ['web', null, 'web'],
    [null, 'laptop', 'laptop'],
    [null, null, ''],
  ])('node badge of %j and %j', (project, node, want) => expect(nodeBadge(project, node)).toBe(want))

  it('the scroll badge groups thousands', () => expect(scrollBadge(1234, 1234567)).toBe('1,234 / 1,234,567'))

  it.each([
    [{ name: 'notes.txt', type: 'text/plain' }, 'notes.txt'],
    [{ name: 'image.png', type: 'image/png' }, 'paste-2026-01-02T03-04-05-678Z.png'],
    [{ name: 'blob', type: 'image/svg+xml; charset=utf-8' }, 'paste-2026-01-02T03-04-05-678Z.svg+xml'],
    [{ name: '', type: '' }, 'paste-2026-01-02T03-04-05-678Z.bin'],
  ])('attachment %j is named %j', (file, want) => expect(attachmentName(file, new Date('2026-01-02T03:04:05.678Z'))).toBe(want))

  it('a clipboard image is named after the milliseconds', () => expect(clipboardImageName('image/jpeg', 1700000000000)).toBe('paste-1700000000000.jpeg'))
})
