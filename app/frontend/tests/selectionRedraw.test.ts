// Against the real xterm.js: output that scrolls with nothing selected asks
// its renderer for no selection redraw (each would draw every row again),
// while a selection, its change and its end still reach the renderer, and
// the rows show the output all the same.
import { describe, expect, it, vi } from 'vitest'
import { Terminal } from '@xterm/xterm'
import { renderServiceOf, skipEmptySelectionRedraws } from '../src/terminal/selectionRedraw'
import { realTerminals, write } from './realTerminal'


type Renderer = { handleSelectionChanged(...a: unknown[]): void }
const rendererOf = (term: Terminal) => (term as unknown as { _core: { _renderService: { _renderer: { value: Renderer } } } })._core._renderService._renderer.value
// The selection's redraw is asked for in the next animation frame.
const frames = () => new Promise<void>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r())))
// Its first render after opening draws the selection once, by itself.
const openTerminal = realTerminals(frames)
const rows = (term: Terminal) => term.element!.querySelector('.xterm-rows')!.textContent ?? ''
const scrollingOutput = Array.from({ length: 20 }, (_, i) => `line ${i}\r\n`).join('') + 'last line'

async function redrawsFor(term: Terminal, step: () => void | Promise<void>): Promise<number> {
  const spy = vi.spyOn(rendererOf(term), 'handleSelectionChanged')
  await step()
  await frames()
  const n = spy.mock.calls.length
  spy.mockRestore()
  return n
}

describe('selection redraws with nothing selected', () => {
  it('finds the render service of an opened emulator only', async () => {
    expect(renderServiceOf(await openTerminal())).not.toBeNull()
    expect(renderServiceOf(new Terminal())).toBeNull()
    expect(skipEmptySelectionRedraws(new Terminal())).toBe(false)
  })

  it('output that scrolls redraws the selection in the stock emulator, and not once the skip is in', async () => {
    const stock = await openTerminal()
    expect(await redrawsFor(stock, () => write(stock, scrollingOutput))).toBeGreaterThan(0)
    const term = await openTerminal()
    expect(skipEmptySelectionRedraws(term)).toBe(true)
    expect(await redrawsFor(term, () => write(term, scrollingOutput))).toBe(0)
    expect(rows(term)).toContain('last line')
    expect(rows(term)).toContain('line 19')
  })

  it('output after a click on the rows (a selection of no cells) redraws it in the stock emulator, and not once the skip is in', async () => {
    // What a click that focuses the terminal leaves: its cell, with no length.
    const click = (term: Terminal) => term.select(3, 4, 0)
    const stock = await openTerminal()
    await write(stock, scrollingOutput)
    click(stock)
    expect(await redrawsFor(stock, () => write(stock, scrollingOutput))).toBeGreaterThan(0)
    const term = await openTerminal()
    skipEmptySelectionRedraws(term)
    await write(term, scrollingOutput)
    expect(await redrawsFor(term, () => click(term))).toBe(0)
    expect(await redrawsFor(term, () => write(term, scrollingOutput))).toBe(0)
    expect(rows(term)).toContain('last line')
    // A selection made after it is drawn, and its end too.
    expect(await redrawsFor(term, () => term.select(0, 4, 5))).toBeGreaterThan(0)
    expect(await redrawsFor(term, () => click(term))).toBeGreaterThan(0)
    expect(await redrawsFor(term, () => write(term, 'more\r\n'.repeat(8)))).toBe(0)
  })

  it('a selection, its change and its end reach the renderer; output after it asks for nothing again', async () => {
    const term = await openTerminal()
    skipEmptySelectionRedraws(term)
    await write(term, scrollingOutput)
    const cases: [string, () => void | Promise<void>, (n: number) => void][] = [
      ['a selection', () => term.select(0, 4, 5), (n) => expect(n).toBeGreaterThan(0)],
      ['its change', () => term.select(0, 3, 8), (n) => expect(n).toBeGreaterThan(0)],
      ['output while selected', () => write(term, 'more\r\n'), (n) => expect(n).toBeGreaterThan(0)],
      ['its end', () => term.clearSelection(), (n) => expect(n).toBeGreaterThan(0)],
      ['output after it', () => write(term, 'and more\r\n'.repeat(8)), (n) => expect(n).toBe(0)],
    ]
    for (const [what, step, check] of cases) {
      const n = await redrawsFor(term, step)
      try {
        check(n)
      } catch (e) {
        throw new Error(`${what}: ${n} redraws; ${e}`)
      }
    }
    expect(term.getSelection()).toBe('')
    expect(rows(term)).toContain('and more')
  })
})
