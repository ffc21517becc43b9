// KaTeX's rules come with the first math rendered, as one `<style>` element,
// never in the page's style sheet that the window loads before its first paint.
import { beforeEach, describe, expect, it } from 'vitest'
import { renderChatMarkdown } from '../features/agents/markdown'
import { createNoteRenderer } from '../editor/markdown/noteMarkdown'

const katexStyles = () => [...document.head.querySelectorAll('style')].filter((s) => s.textContent?.includes('.katex'))
const renderNote = createNoteRenderer()

function shown(html: string): HTMLElement {
  const div = document.createElement('div')
  div.innerHTML = html
  document.body.append(div)
  return div
}

// The page's own sheet, which the rules go before (as they were in it) so
// the page's rules of the same weight still win.
const pageSheet = document.createElement('link')
pageSheet.rel = 'stylesheet'

beforeEach(() => {
  for (const s of katexStyles()) s.remove()
  document.head.append(pageSheet)
  document.body.replaceChildren()
})

describe("KaTeX's styles", () => {
  it.each([
    ['a chat', (text: string) => renderChatMarkdown(text)],
    ['a note', async (text: string) => renderNote(text)],
  ])('%s with math puts them into the page once, with its fonts', async (_, render) => {
    expect(katexStyles()).toHaveLength(0)
    const first = shown(await render('Energy $E = mc^2$.\n\n$$\\int_0^1 x\\,dx$$'))
    shown(await render('And $a^2 + b^2 = c^2$.'))
    const styles = katexStyles()
    expect(styles).toHaveLength(1)
    expect(styles[0].nextElementSibling).toBe(pageSheet)
    const text = styles[0].textContent ?? ''
    expect(text).toMatch(/\.katex-display\s*\{/)
    expect(text).toMatch(/font-family:KaTeX_Main;[^}]*url\([^)]*KaTeX_Main-Regular[^)]*\.woff2\)/)
    // The page's own class rules reach the rendered formula.
    expect(getComputedStyle(first.querySelector('.katex')!).fontFamily).toContain('KaTeX_Main')
  })

  it('text without math adds none', async () => {
    shown(await renderChatMarkdown('costs $5 and $10'))
    shown(renderNote('# Plain\n\nno formulas'))
    expect(katexStyles()).toHaveLength(0)
  })

  it("no module of the page puts KaTeX's style sheet into the page's own", () => {
    const sources = import.meta.glob(['/src/**/*.{ts,vue,css}', '!/src/**/*.test.ts'], { query: '?raw', import: 'default', eager: true })
    const sheetImports = Object.entries(sources as Record<string, string>)
      .filter(([, text]) => /katex(?:\/dist)?\/katex(?:\.min)?\.css(?!\?inline)/.test(text))
      .map(([file]) => file)
    expect(sheetImports).toEqual([])
  })
})
