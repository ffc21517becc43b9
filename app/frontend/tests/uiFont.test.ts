// The root's text font: the family its list came to is found as the engine
// would, remembered, and named first at the next start; anything else in
// storage is left alone.
import { afterEach, describe, expect, it, vi } from 'vitest'
import { UI_FONTS, applyRememberedFont, rememberUsedFont, usedFamily } from '../src/app/uiFont'

// An engine with these families: a list's width is its first family's.
const engine = (installed: string[]) => (list: string) => {
  const widths: Record<string, number> = { monospace: 600, serif: 500, 'sans-serif': 550 }
  for (const f of list.split(',').map((x) => x.trim())) {
    if (f in widths) return widths[f]
    if (installed.includes(f)) return 400 + installed.indexOf(f) * 7
  }
  return widths.serif
}

describe('the text font', () => {
  afterEach(() => {
    localStorage.clear()
    document.documentElement.style.removeProperty('--ui-font')
  })

  it.each([
    [[], 'sans-serif'],
    [['Roboto'], 'Roboto'],
    [['"Segoe UI"', 'Roboto'], '"Segoe UI"'],
    [['Roboto', 'system-ui'], 'system-ui'],
  ])('with %j the list comes to %s', (installed, family) => expect(usedFamily(engine(installed))).toBe(family))

  it('a family as wide as one generic family is still told apart by the other', () => {
    const width = (list: string) => (list.startsWith('Roboto') ? 600 : engine([])(list))
    expect(usedFamily(width)).toBe('Roboto')
  })

  it.each([
    ['sans-serif', 'sans-serif'],
    ['Roboto', 'Roboto'],
    ['Comic Sans', ''],
    ['x; color: red', ''],
  ])('remembered %j names %j first', (saved, property) => {
    localStorage.setItem('vesk-ui-font', saved)
    applyRememberedFont()
    expect(document.documentElement.style.getPropertyValue('--ui-font')).toBe(property)
  })

  it('checks once the start is over and remembers a family of the list', () => {
    vi.useFakeTimers()
    try {
      rememberUsedFont()
      expect(localStorage.getItem('vesk-ui-font')).toBeNull()
      vi.runAllTimers()
      expect(['sans-serif', ...UI_FONTS]).toContain(localStorage.getItem('vesk-ui-font'))
    } finally {
      vi.useRealTimers()
    }
  })
})
