// KaTeX's rules are kept out of the page's style sheet, which the window
// loads before its first paint, and put into the page by the first render
// of math instead: as a `<style>` element's text, which applies at once,
// where a `<link>` added later would hold the window's layout while it loads.
// The font URLs in the text are the built page's own font files. It goes
// before the page's sheet, where its rules were: the page's own rules of the
// same weight still win.
import katexCss from 'katex/dist/katex.min.css?inline'

const MARK = 'data-katex-style'

/** Puts KaTeX's rules into the document once; a no-op where there is no document. */
export function addKatexStyle(doc: Document | undefined = globalThis.document): void {
  if (!doc?.head || doc.head.querySelector(`style[${MARK}]`)) return
  const style = doc.createElement('style')
  style.setAttribute(MARK, '')
  style.textContent = katexCss
  doc.head.insertBefore(style, doc.head.querySelector('link[rel="stylesheet"]'))
}
