import { describe, expect, it } from 'vitest'
import { renderChatMarkdown, renderChatMarkdownNow } from './markdown'
import { languageNames } from './highlight'

function dom(html: string) {
  const div = document.createElement('div')
  div.innerHTML = html
  return div
}

describe('chat Markdown', () => {
  it('renders GitHub-flavoured Markdown with single line breaks kept', async () => {
    const d = dom(await renderChatMarkdown('**bold** line\nnext\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done'))
    expect(d.querySelector('strong')?.textContent).toBe('bold')
    expect(d.querySelector('br')).not.toBeNull()
    expect(d.querySelector('table td')?.textContent).toBe('1')
  })

  it('highlights a fenced block of a known language and escapes an unknown one', async () => {
    const d = dom(await renderChatMarkdown('```ts\nconst x: number = 1\n```\n\n```nosuchlang\n<b>x</b>\n```'))
    const blocks = d.querySelectorAll('.code-block')
    expect(blocks).toHaveLength(2)
    expect(blocks[0].querySelector('code')?.className).toContain('language-ts')
    expect(blocks[0].querySelector('.hljs-keyword')?.textContent).toBe('const')
    expect(blocks[1].querySelector('b')).toBeNull()
    expect(blocks[1].querySelector('code')?.textContent).toBe('<b>x</b>')
    expect(blocks[0].querySelector('button[aria-label="Copy code block"]')).not.toBeNull()
  })

  it('typesets inline and display formulas', async () => {
    const d = dom(await renderChatMarkdown('Energy $E = mc^2$ and\n\n$$\\int_0^1 x\\,dx$$'))
    expect(d.querySelectorAll('.katex').length).toBe(2)
    expect(d.querySelector('.math-block .katex-display')).not.toBeNull()
    expect(d.querySelector('annotation')?.textContent).toBe('E = mc^2')
    // Prices are not formulas.
    expect(dom(await renderChatMarkdown('costs $5 and $10')).querySelector('.katex')).toBeNull()
  })

  it.each([
    ['a script tag', '<script>window.__pwned = 1</script>hello'],
    ['an onerror attribute', '<img src=x onerror="window.__pwned=1">'],
    ['a javascript link', '[click](javascript:window.__pwned=1)'],
    ['an image with a script target', '![x](javascript:alert(1))'],
    ['an inline handler in a block', '<div onclick="window.__pwned=1">x</div>'],
    ['an svg payload', '<svg><script>window.__pwned=1</script></svg>'],
    ['a formula with a url', '$\\href{javascript:alert(1)}{x}$'],
  ])('%s carries no markup of its own', async (_, text) => {
    const html = await renderChatMarkdown(text)
    const d = dom(html)
    expect(d.querySelector('script')).toBeNull()
    expect(d.querySelector('[onerror],[onclick],[onload]')).toBeNull()
    expect(html).not.toMatch(/href="javascript:/i)
    expect(html).not.toMatch(/src="javascript:/i)
    expect([...d.querySelectorAll('img')].map((i) => i.getAttribute('src'))).toEqual([])
  })

  it('raw HTML shows as its text', async () => {
    const d = dom(await renderChatMarkdown('before <b>bold</b> after'))
    expect(d.querySelector('b')).toBeNull()
    expect(d.textContent).toContain('<b>bold</b>')
  })

  it('safe links stay links, other targets become text, and file paths become references', async () => {
    const d = dom(await renderChatMarkdown('[site](https://example.org) [ftp](ftp://x/y) see /home/me/app/main.ts, and "/tmp/a b.md".\n\n[cfg](/etc/app.toml)'))
    expect([...d.querySelectorAll('a')].map((a) => a.getAttribute('href'))).toEqual(['https://example.org'])
    expect(d.textContent).toContain('ftp')
    expect([...d.querySelectorAll('.file-ref')].map((e) => e.getAttribute('data-path'))).toEqual(['/home/me/app/main.ts', '/tmp/a b.md', '/etc/app.toml'])
  })

  // The languages and KaTeX load as a text first needs them: what is drawn
  // then is what the renderer draws with all of them loaded.
  it('renders code of every language and math as it does with everything loaded', async () => {
    const code = (lang: string) => `\`\`\`${lang}\n<div class="a">x</div>\n<script>let s = "t"; # c\n</script>\n<style>p { color: red }</style>\n{ "k": [1, true] } $x\n\`\`\``
    const texts = [...languageNames().map(code), 'Sum $\\sum_i x_i$ and\n\n$$\\frac{a}{b}$$\n\n```ts\nconst y = 2\n```']
    const lazy = []
    for (const t of texts) lazy.push(await renderChatMarkdown(t))
    expect(texts.map(renderChatMarkdownNow)).toEqual(lazy)
    await import('highlight.js/lib/common')
    expect(await Promise.all(texts.map(renderChatMarkdown))).toEqual(lazy)
    expect(dom(lazy[lazy.length - 1]).querySelectorAll('.katex').length).toBe(2)
  })
})
