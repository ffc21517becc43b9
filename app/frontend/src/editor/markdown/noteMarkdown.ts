// Notes' Markdown: GitHub-flavoured with line breaks, wiki links, embeds,
// hashtags, callouts, TeX math (KaTeX) and highlighted code (highlight.js);
// Mermaid blocks are only marked here and drawn later by renderDiagrams.
// Raw HTML in a note passes an allow-list sanitiser (DOMPurify); what the
// renderer itself writes, math included, is kept.
import { Marked, type Tokens, type TokenizerAndRendererExtension } from 'marked'
import katex from 'katex'
import hljs from 'highlight.js/lib/common'
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify'
// The code colours come with the notes, whichever view loads first.
import 'highlight.js/styles/github-dark.css'
import { addKatexStyle } from '../../lib/katexStyle'

export function escapeHtml(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;').replace(/'/g, '&#39;')
}

// Kept apart so the views that only name files do not load the renderer.
import { previewKind, slugify } from './noteNames'
import { isTagName } from './noteOutline'
export { previewKind, slugify, type PreviewKind } from './noteNames'
export { outlineOf, tagsOf, type OutlineEntry } from './noteOutline'

export interface LinkBody {
  target: string
  heading: string | null
  label: string
}

export function parseLinkBody(body: string): LinkBody {
  const bar = body.indexOf('|')
  const targetPart = (bar < 0 ? body : body.slice(0, bar)).trim()
  const rawLabel = bar < 0 ? null : body.slice(bar + 1).split('|')[0]
  const hash = targetPart.indexOf('#')
  const target = (hash < 0 ? targetPart : targetPart.slice(0, hash)).trim()
  const heading = hash < 0 ? null : targetPart.slice(hash + 1).split('#')[0].trim()
  const label = rawLabel && rawLabel.trim() ? rawLabel.trim() : heading ? `${target} > ${heading}` : target
  return { target, heading, label }
}

const CALLOUT_TITLES: Record<string, string> = {
  note: 'Note', abstract: 'Abstract', summary: 'Summary', info: 'Info', todo: 'Todo', tip: 'Tip', hint: 'Hint',
  danger: 'Danger', bug: 'Bug', quote: 'Quote', success: 'Success', check: 'Check', question: 'Question',
  warning: 'Warning', caution: 'Caution', attention: 'Attention', failure: 'Failure', error: 'Error', example: 'Example',
}

export function calloutTitle(type: string): string {
  return CALLOUT_TITLES[type] ?? type.charAt(0).toUpperCase() + type.slice(1)
}

function isExternal(href: string): boolean {
  return /^[a-zA-Z][a-zA-Z0-9+.-]*:/.test(href) || href.startsWith('//')
}

function typeset(tex: string, displayMode: boolean): string {
  addKatexStyle()
  return katex.renderToString(tex, { displayMode, throwOnError: false })
}

const TAG_RE = /^#([\p{L}\p{N}_/-]+)/u

export interface RendererOptions {
  expandEmbeds?: boolean
  /** The allow-list sanitiser of the page (DOMPurify); replaced only where no real DOM exists. */
  sanitize?: (html: string) => string
}

/** A renderer from note Markdown to safe HTML. */
export function createNoteRenderer(options: RendererOptions = {}): (markdown: string) => string {
  const expandEmbeds = options.expandEmbeds ?? true
  const clean = options.sanitize ?? sanitize
  const marked = new Marked({ gfm: true, breaks: true })

  const mathBlock: TokenizerAndRendererExtension = {
    name: 'mathBlock',
    level: 'block',
    start: (src) => src.indexOf('$$'),
    tokenizer(src) {
      const m = /^\$\$([\s\S]+?)\$\$[^\S\n]*(?:\n|$)/.exec(src)
      if (m) return { type: 'mathBlock', raw: m[0], text: m[1].trim() }
      return undefined
    },
    renderer: (t) => `<div class="note-math-block">${typeset((t as any).text, true)}</div>\n`,
  }
  const mathInline: TokenizerAndRendererExtension = {
    name: 'mathInline',
    level: 'inline',
    start: (src) => src.indexOf('$'),
    tokenizer(src) {
      const m = /^\$([^$\n]+?)\$/.exec(src)
      if (m && !/^\s|\s$/.test(m[1])) return { type: 'mathInline', raw: m[0], text: m[1] }
      return undefined
    },
    renderer: (t) => typeset((t as any).text, false),
  }
  const embed: TokenizerAndRendererExtension = {
    name: 'embed',
    level: 'inline',
    start: (src) => src.indexOf('![['),
    tokenizer(src) {
      const m = /^!\[\[([^\]\n]+)\]\]/.exec(src)
      if (m) return { type: 'embed', raw: m[0], body: m[1].trim() }
      return undefined
    },
    renderer(t) {
      const body = (t as any).body as string
      const link = parseLinkBody(body)
      const media = previewKind(link.target) !== null
      if (media) {
        const bar = body.indexOf('|')
        const alt = bar >= 0 && body.slice(bar + 1).trim() ? body.slice(bar + 1).trim() : link.target
        return `<img class="note-img-pending" data-note-embed-src="${escapeHtml(link.target)}" alt="${escapeHtml(alt)}">`
      }
      if (!expandEmbeds) return wikiLinkHtml(link)
      const heading = link.heading ? ` data-embed-heading="${escapeHtml(link.heading)}"` : ''
      return `<div class="note-embed" data-embed-src="${escapeHtml(link.target)}"${heading}><div class="note-embed-loading">Embedding ${escapeHtml(link.target)}…</div></div>`
    },
  }
  const wikilink: TokenizerAndRendererExtension = {
    name: 'wikilink',
    level: 'inline',
    start: (src) => src.indexOf('[['),
    tokenizer(src) {
      const m = /^\[\[([^\]\n]+)\]\]/.exec(src)
      if (m) return { type: 'wikilink', raw: m[0], body: m[1] }
      return undefined
    },
    renderer: (t) => wikiLinkHtml(parseLinkBody((t as any).body)),
  }
  const tag: TokenizerAndRendererExtension = {
    name: 'tag',
    level: 'inline',
    start(src) {
      const m = /(^|\s)#[\p{L}\p{N}_/-]/u.exec(src)
      return m ? m.index + m[1].length : undefined
    },
    tokenizer(src) {
      const m = TAG_RE.exec(src)
      if (!m || !isTagName(m[1])) return undefined
      return { type: 'tag', raw: m[0], name: m[1] }
    },
    renderer: (t) => `<a class="note-tag" data-tag="${escapeHtml((t as any).name)}">#${escapeHtml((t as any).name)}</a>`,
  }
  const callout: TokenizerAndRendererExtension = {
    name: 'callout',
    level: 'block',
    start: (src) => src.search(/^ {0,3}> ?\[!/m),
    tokenizer(src) {
      const m = /^ {0,3}> ?\[!([A-Za-z]+)\][+-]?[^\S\n]*(.*)(?:\n|$)((?:[^\S\n]*>.*(?:\n|$))*)/.exec(src)
      if (!m) return undefined
      const type = m[1].toLowerCase()
      const title = m[2].trim() || calloutTitle(type)
      const body = m[3]
        .split('\n')
        .map((l) => l.replace(/^\s*> ?/, ''))
        .join('\n')
        .trim()
      const token = { type: 'callout', raw: m[0], kind: type, title, tokens: [] as Tokens.Generic[] }
      this.lexer.blockTokens(body, token.tokens)
      return token
    },
    renderer(t) {
      const token = t as any
      return `<div class="note-callout note-callout-${escapeHtml(token.kind)}"><div class="note-callout-title">${escapeHtml(token.title)}</div><div class="note-callout-body">${this.parser.parse(token.tokens)}</div></div>\n`
    },
  }

  marked.use({
    extensions: [mathBlock, mathInline, embed, wikilink, tag, callout],
    renderer: {
      heading({ tokens, depth }) {
        const inner = this.parser.parseInline(tokens)
        return `<h${depth} id="${escapeHtml(slugify(inner.replace(/<[^>]*>/g, '')))}">${inner}</h${depth}>\n`
      },
      image({ href, title, text }) {
        const t = title ? ` title="${escapeHtml(title)}"` : ''
        if (!href || isExternal(href)) return `<img src="${escapeHtml(href ?? '')}" alt="${escapeHtml(text)}"${t}>`
        return `<img class="note-img-pending" data-note-src="${escapeHtml(href)}" alt="${escapeHtml(text)}"${t}>`
      },
      code({ text, lang }) {
        const language = (lang ?? '').trim().split(/\s+/)[0]
        if (language === 'mermaid') {
          return `<div class="note-mermaid"><pre class="note-mermaid-source">${escapeHtml(text)}</pre></div>\n`
        }
        const known = language && hljs.getLanguage(language)
        const html = known ? hljs.highlight(text, { language }).value : hljs.highlightAuto(text).value
        const cls = language ? ` language-${escapeHtml(language)}` : ''
        return `<pre><code class="hljs${cls}">${html}</code></pre>\n`
      },
    },
  })

  return (markdown: string) => clean(marked.parse(markdown, { async: false }) as string)
}

function wikiLinkHtml(link: LinkBody): string {
  const heading = link.heading ? ` data-heading="${escapeHtml(link.heading)}"` : ''
  return `<a class="note-wikilink" data-wikilink="${escapeHtml(link.target)}"${heading}>${escapeHtml(link.label)}</a>`
}

// A heading's id is its slug, which may name a document property ("images",
// "links"); the sanitiser drops such ids against clobbering, but a heading
// cannot clobber (only forms, images, embeds, objects and frames can, and
// those keep the rule), so a heading keeps an id made of slug characters.
const HEADING = /^H[1-6]$/
const SLUG_ID = /^[\p{L}\p{N}_-]+$/u
let purifier: Purifier | null = null
function notePurifier(): Purifier {
  if (purifier) return purifier
  purifier = DOMPurify(window)
  purifier.addHook('uponSanitizeAttribute', (node, data) => {
    if (data.attrName === 'id' && HEADING.test(node.nodeName) && SLUG_ID.test(data.attrValue)) data.forceKeepAttr = true
  })
  return purifier
}

// KaTeX writes MathML and inline styles; both stay. Script, event handlers
// and script addresses do not.
export function sanitize(html: string): string {
  return notePurifier().sanitize(html, {
    USE_PROFILES: { html: true, svg: true, mathMl: true },
    ADD_ATTR: ['data-wikilink', 'data-heading', 'data-tag', 'data-note-src', 'data-note-embed-src', 'data-embed-src', 'data-embed-heading'],
    FORBID_TAGS: ['style', 'script', 'iframe', 'object', 'embed', 'form'],
  })
}

let diagramCounter = 0

/** What a failed render may leave outside its block: the drawing and its holders. */
function dropLeftovers(id: string) {
  for (const leftover of [`d${id}`, `i${id}`, id]) document.getElementById(leftover)?.remove()
}
let mermaidLoad: Promise<any> | null = null

/** Draws every Mermaid block inside `root`, unless `cancelled` says stop. */
export async function renderDiagrams(root: HTMLElement, cancelled: () => boolean): Promise<void> {
  const blocks = [...root.querySelectorAll<HTMLElement>('.note-mermaid')]
  if (!blocks.length) return
  if (!mermaidLoad) {
    const theme = document.documentElement.classList.contains('dark') ? 'dark' : 'default'
    mermaidLoad = import('mermaid').then((m) => {
      m.default.initialize({ startOnLoad: false, theme, securityLevel: 'strict' })
      return m.default
    })
  }
  let mermaid: any
  try {
    mermaid = await mermaidLoad
  } catch {
    return
  }
  for (const block of blocks) {
    if (cancelled()) return
    const source = block.querySelector('.note-mermaid-source')?.textContent ?? ''
    if (!source.trim()) continue
    const id = `note-mermaid-${++diagramCounter}`
    try {
      // A source that does not parse is not drawn: the library would leave
      // its error drawing in the page.
      await mermaid.parse(source)
      const { svg } = await mermaid.render(id, source)
      if (cancelled()) return
      block.innerHTML = svg
    } catch (e) {
      dropLeftovers(id)
      const message = e instanceof Error ? e.message : String(e)
      const div = document.createElement('div')
      div.className = 'note-mermaid-error'
      div.textContent = 'Diagram error: ' + message.charAt(0).toUpperCase() + message.slice(1)
      block.replaceChildren(div)
    }
  }
}
