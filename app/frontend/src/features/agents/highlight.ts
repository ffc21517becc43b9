// highlight.js's core with the common set of languages, each registered
// when a code block first names it (or a registered one embeds it, as HTML
// embeds CSS and JavaScript): registering the whole set at once is a long
// task on the main thread. The names and aliases are those the common set
// answers to, so a block is highlighted as it would be with the set loaded.
import hljs from 'highlight.js/lib/core'
import type { LanguageFn } from 'highlight.js'

type Loader = () => Promise<{ default: LanguageFn }>
const LANGUAGES: Record<string, [aliases: string[], load: Loader]> = {
  xml: [['html', 'xhtml', 'rss', 'atom', 'xjb', 'xsd', 'xsl', 'plist', 'wsf', 'svg'], () => import('highlight.js/lib/languages/xml')],
  bash: [['sh', 'zsh'], () => import('highlight.js/lib/languages/bash')],
  c: [['h'], () => import('highlight.js/lib/languages/c')],
  cpp: [['cc', 'c++', 'h++', 'hpp', 'hh', 'hxx', 'cxx'], () => import('highlight.js/lib/languages/cpp')],
  csharp: [['cs', 'c#'], () => import('highlight.js/lib/languages/csharp')],
  css: [[], () => import('highlight.js/lib/languages/css')],
  markdown: [['md', 'mkdown', 'mkd'], () => import('highlight.js/lib/languages/markdown')],
  diff: [['patch'], () => import('highlight.js/lib/languages/diff')],
  ruby: [['rb', 'gemspec', 'podspec', 'thor', 'irb'], () => import('highlight.js/lib/languages/ruby')],
  go: [['golang'], () => import('highlight.js/lib/languages/go')],
  graphql: [['gql'], () => import('highlight.js/lib/languages/graphql')],
  ini: [['toml'], () => import('highlight.js/lib/languages/ini')],
  java: [['jsp'], () => import('highlight.js/lib/languages/java')],
  javascript: [['js', 'jsx', 'mjs', 'cjs'], () => import('highlight.js/lib/languages/javascript')],
  json: [['jsonc', 'json5'], () => import('highlight.js/lib/languages/json')],
  kotlin: [['kt', 'kts', 'ktm', 'ktx'], () => import('highlight.js/lib/languages/kotlin')],
  less: [[], () => import('highlight.js/lib/languages/less')],
  lua: [['pluto'], () => import('highlight.js/lib/languages/lua')],
  makefile: [['mk', 'mak', 'make'], () => import('highlight.js/lib/languages/makefile')],
  perl: [['pl', 'pm'], () => import('highlight.js/lib/languages/perl')],
  objectivec: [['mm', 'objc', 'obj-c', 'obj-c++', 'objective-c++'], () => import('highlight.js/lib/languages/objectivec')],
  php: [[], () => import('highlight.js/lib/languages/php')],
  'php-template': [[], () => import('highlight.js/lib/languages/php-template')],
  plaintext: [['text', 'txt'], () => import('highlight.js/lib/languages/plaintext')],
  python: [['py', 'gyp', 'ipython'], () => import('highlight.js/lib/languages/python')],
  'python-repl': [['pycon'], () => import('highlight.js/lib/languages/python-repl')],
  r: [[], () => import('highlight.js/lib/languages/r')],
  rust: [['rs'], () => import('highlight.js/lib/languages/rust')],
  scss: [[], () => import('highlight.js/lib/languages/scss')],
  shell: [['console', 'shellsession'], () => import('highlight.js/lib/languages/shell')],
  sql: [[], () => import('highlight.js/lib/languages/sql')],
  swift: [[], () => import('highlight.js/lib/languages/swift')],
  yaml: [['yml'], () => import('highlight.js/lib/languages/yaml')],
  typescript: [['ts', 'tsx', 'mts', 'cts'], () => import('highlight.js/lib/languages/typescript')],
  vbnet: [['vb'], () => import('highlight.js/lib/languages/vbnet')],
  wasm: [[], () => import('highlight.js/lib/languages/wasm')],
}

/** Every name and alias of the set, to the language it names. */
const LANGUAGE_OF = new Map<string, string>(Object.entries(LANGUAGES).flatMap(([lang, [aliases]]) => [lang, ...aliases].map((n) => [n, lang] as [string, string])))

export const languageNames = () => [...LANGUAGE_OF.keys()]

/** The set's languages a language's modes hand parts of their text to. */
const embedded = new Map<string, string[]>()
function embeddedLanguages(lang: string): string[] {
  let found = embedded.get(lang)
  if (found) return found
  const names = new Set<string>()
  const seen = new Set<object>()
  const walk = (mode: unknown) => {
    if (!mode || typeof mode !== 'object' || seen.has(mode)) return
    seen.add(mode)
    const m = mode as Record<string, unknown>
    for (const s of ([] as unknown[]).concat(m.subLanguage ?? [])) if (typeof s === 'string' && LANGUAGE_OF.has(s)) names.add(LANGUAGE_OF.get(s)!)
    for (const key of ['contains', 'variants', 'starts']) {
      const v = m[key]
      if (Array.isArray(v)) v.forEach(walk)
      else walk(v)
    }
  }
  walk(hljs.getLanguage(lang))
  found = [...names]
  embedded.set(lang, found)
  return found
}

/** Whether a block of this name highlights now as it would with the whole set
 *  loaded; false for a name the set does not know. */
export function languageReady(word: string): boolean {
  const lang = LANGUAGE_OF.get(word)
  if (!lang) return false
  const seen = new Set<string>()
  const ready = (l: string): boolean => {
    if (seen.has(l)) return true
    seen.add(l)
    return !!hljs.getLanguage(l) && embeddedLanguages(l).every(ready)
  }
  return ready(lang)
}

export const isSetLanguage = (word: string) => LANGUAGE_OF.has(word)

const registering = new Map<string, Promise<void>>()
function register(lang: string): Promise<void> {
  let done = registering.get(lang)
  if (!done) {
    done = hljs.getLanguage(lang) ? Promise.resolve() : LANGUAGES[lang][1]().then((m) => void hljs.registerLanguage(lang, m.default))
    registering.set(lang, done)
  }
  return done
}

/** Registers the named languages and those they embed, each module in a task of its own. */
export async function loadLanguages(words: Iterable<string>): Promise<void> {
  const done = new Set<string>()
  let next = [...new Set([...words].map((w) => LANGUAGE_OF.get(w)).filter((l): l is string => !!l))]
  while (next.length) {
    next.forEach((l) => done.add(l))
    await Promise.all(next.map(register))
    next = [...new Set(next.flatMap(embeddedLanguages))].filter((l) => !done.has(l))
  }
}
