// Chat text as HTML: GitHub-flavoured Markdown with single line breaks kept,
// fenced code highlighted, `$…$` and `$$…$$` typeset, absolute file paths
// turned into file references. Raw HTML in the text is shown as text, and
// the result passes an allow-list sanitiser, so an answer never carries
// markup or script of its own into the page.
// A code block's language and KaTeX are loaded when a text first needs them:
// a render that lacks one is redone once it has loaded.
import { Marked, type Tokens, type TokenizerAndRendererExtension } from 'marked'
import hljs from 'highlight.js/lib/core'
import type Katex from 'katex'
import DOMPurify from 'dompurify'
import { findFilePaths, isPreviewablePath } from '../../terminal/links'
import { isSetLanguage, languageReady, loadLanguages } from './highlight'
import { addKatexStyle } from '../../lib/katexStyle'

let katex: typeof Katex | null = null
let katexLoaded: Promise<void> | null = null
const loadKatex = () => (katexLoaded ??= import('katex').then((m) => void (katex = m.default)))

/** What the render in progress lacked: languages not yet registered, KaTeX not yet loaded. */
interface Missing {
  languages: Set<string>
  math: boolean
}
let missing: Missing | null = null
const LOAD_ROUNDS = 3

export function escapeHtml(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;')
}

const SAFE_LINK_RE = /^(?:https?:|mailto:|tel:|#|\/)/i
const ABSOLUTE_PATH_RE = /^(?:[A-Za-z]:[\\/]|\/(?!\/))/

/** An absolute path of a file kind the preview knows. */
export function isFileReference(target: string): boolean {
  return ABSOLUTE_PATH_RE.test(target) && isPreviewablePath(target)
}

export const isSafeLinkTarget = (target: string) => SAFE_LINK_RE.test(target.trim())

function fileRef(path: string, inner?: string): string {
  const p = escapeHtml(path)
  return `<span class="file-ref" data-path="${p}" tabindex="0" role="button" title="${p}">${inner ?? p}</span>`
}

/** Plain text with its file paths as references. */
function textWithPaths(text: string): string {
  const matches = findFilePaths(text).filter((m) => ABSOLUTE_PATH_RE.test(m.path))
  if (!matches.length) return escapeHtml(text)
  let out = ''
  let at = 0
  for (const m of matches) {
    out += escapeHtml(text.slice(at, m.start)) + fileRef(m.path)
    at = m.end
  }
  return out + escapeHtml(text.slice(at))
}

function typeset(tex: string, displayMode: boolean): string {
  if (!katex) {
    if (missing) missing.math = true
    return `<code>${escapeHtml(tex)}</code>`
  }
  addKatexStyle()
  try {
    return katex.renderToString(tex, { displayMode, throwOnError: false, output: 'htmlAndMathml', trust: false })
  } catch {
    return `<code>${escapeHtml(tex)}</code>`
  }
}

const mathBlock: TokenizerAndRendererExtension = {
  name: 'mathBlock',
  level: 'block',
  start: (src) => src.match(/\$\$/)?.index,
  tokenizer(src) {
    const m = /^\$\$([\s\S]+?)\$\$(?:\n|$)/.exec(src)
    if (m) return { type: 'mathBlock', raw: m[0], text: m[1].trim() }
  },
  renderer: (t) => `<div class="math-block">${typeset(t.text, true)}</div>`,
}

const mathInline: TokenizerAndRendererExtension = {
  name: 'mathInline',
  level: 'inline',
  start: (src) => src.match(/\$/)?.index,
  tokenizer(src) {
    const m = /^\$\$([^$]+?)\$\$/.exec(src) ?? /^\$(?![\s$])([^$\n]+?)(?<!\s)\$(?!\d)/.exec(src)
    if (m) return { type: 'mathInline', raw: m[0], text: m[1], display: m[0].startsWith('$$') }
  },
  renderer: (t) => typeset(t.text, !!t.display),
}

const marked = new Marked({ gfm: true, breaks: true })
marked.use({
  extensions: [mathBlock, mathInline],
  renderer: {
    html: ({ text }: Tokens.HTML | Tokens.Tag) => escapeHtml(text),
    text(token: Tokens.Text | Tokens.Escape) {
      if ('tokens' in token && token.tokens) return this.parser.parseInline(token.tokens)
      return textWithPaths(token.text)
    },
    code({ text, lang }: Tokens.Code) {
      const word = (lang ?? '').trim().split(/\s+/)[0]?.toLowerCase() ?? ''
      if (missing && word && isSetLanguage(word) && !languageReady(word)) missing.languages.add(word)
      const known = !!word && !!hljs.getLanguage(word)
      const body = known ? hljs.highlight(text, { language: word, ignoreIllegals: true }).value : escapeHtml(text)
      const cls = known ? `hljs language-${escapeHtml(word)}` : 'hljs'
      return `<div class="code-block"><button type="button" class="code-copy" data-copy-code aria-label="Copy code block">Copy</button><pre><code class="${cls}">${body}</code></pre></div>`
    },
    link(token: Tokens.Link) {
      const inner = this.parser.parseInline(token.tokens)
      const href = token.href ?? ''
      if (isFileReference(href)) return fileRef(href, inner)
      if (!isSafeLinkTarget(href)) return inner
      const title = token.title ? ` title="${escapeHtml(token.title)}"` : ''
      return `<a href="${escapeHtml(href)}" data-chat-link${title}>${inner}</a>`
    },
    image({ href, text, title }: Tokens.Image) {
      if (isFileReference(href)) return fileRef(href, escapeHtml(text || href))
      if (!isSafeLinkTarget(href)) return escapeHtml(text)
      const t = title ? ` title="${escapeHtml(title)}"` : ''
      return `<img src="${escapeHtml(href)}" alt="${escapeHtml(text)}" loading="lazy"${t}>`
    },
  },
})

const HTML_TAGS = [
  'a', 'b', 'blockquote', 'br', 'button', 'code', 'del', 'div', 'em', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr', 'i', 'img',
  'input', 'li', 'ol', 'p', 'pre', 's', 'span', 'strong', 'sub', 'sup', 'table', 'tbody', 'td', 'th', 'thead', 'tr', 'ul',
]
// What KaTeX writes: MathML beside its HTML, and a few SVG paths (roots, arrows).
const MATH_TAGS = [
  'math', 'semantics', 'annotation', 'mrow', 'mi', 'mn', 'mo', 'ms', 'mtext', 'mspace', 'msup', 'msub', 'msubsup', 'mfrac',
  'msqrt', 'mroot', 'mover', 'munder', 'munderover', 'mtable', 'mtr', 'mtd', 'mstyle', 'mpadded', 'mphantom', 'menclose',
  'svg', 'path', 'line',
]
const ATTRS = [
  'class', 'href', 'title', 'alt', 'src', 'loading', 'data-path', 'data-copy-code', 'data-chat-link', 'tabindex', 'role',
  'aria-label', 'aria-hidden', 'style', 'type', 'checked', 'disabled', 'start', 'align', 'colspan', 'rowspan',
  'mathvariant', 'encoding', 'xmlns', 'display', 'width', 'height', 'viewBox', 'preserveAspectRatio', 'd', 'x1', 'x2',
  'y1', 'y2', 'stroke-width', 'stretchy', 'fence', 'separator', 'lspace', 'rspace', 'accent', 'accentunder',
  'columnalign', 'rowspacing', 'columnspacing', 'scriptlevel', 'displaystyle', 'minsize', 'maxsize', 'movablelimits',
  'notation', 'linethickness', 'depth', 'voffset', 'mathcolor', 'mathbackground',
]

export function sanitize(html: string): string {
  // One root element: some DOM implementations lift the first element of a
  // fragment out of its tag while they parse it.
  return DOMPurify.sanitize(`<div>${html}</div>`, {
    ALLOWED_TAGS: [...HTML_TAGS, ...MATH_TAGS],
    ALLOWED_ATTR: ATTRS,
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|tel:|#|\/)/i,
    ALLOW_DATA_ATTR: false,
  }) as string
}

/** The text's HTML and what it lacked, if anything (null when not asked). */
function render(text: string, track: boolean): { html: string; lacked: Missing | null } {
  missing = track ? { languages: new Set(), math: false } : null
  try {
    const html = marked.parse(text ?? '', { async: false }) as string
    const lacked = missing && (missing.languages.size || missing.math) ? missing : null
    return { html, lacked }
  } finally {
    missing = null
  }
}

/** The chat text as sanitised HTML, or null while a language or KaTeX it needs is not loaded. */
export function renderChatMarkdownNow(text: string): string | null {
  const { html, lacked } = render(text, true)
  return lacked ? null : sanitize(html)
}

/** The chat text as sanitised HTML, once what it needs has loaded. Should a
 *  part fail to load, the text renders without it (its code plain, its TeX as code). */
export async function renderChatMarkdown(text: string): Promise<string> {
  // A second load is the embedded languages a first one did not see; a third never comes.
  for (let round = 0; round < LOAD_ROUNDS; round++) {
    const { html, lacked } = render(text, true)
    if (!lacked) return sanitize(html)
    try {
      await Promise.all([loadLanguages(lacked.languages), lacked.math ? loadKatex() : null])
    } catch {
      break
    }
  }
  return sanitize(render(text, false).html)
}
