import type { Plugin } from 'vite'
import type { OutputAsset, OutputBundle, OutputChunk } from 'rollup'

// The first screen's lazily loaded modules: the workspace the root route
// leads to, and the terminals tree beside it. The host page does not preload
// them: their compile (the terminal module's xterm.js among them) would share
// the page's one thread with the main script and the first mount, and the
// workspace view is made after the first paint anyway (the first route waits
// for it, app/router.ts).
const FIRST_SCREEN = ['src/features/workspace/WorkspaceView.vue', 'src/features/workspace/TerminalsTree.vue']
// What the first screen draws as it comes: its views, the navigation's
// trees (the chats' tree is loaded beside the terminals'), the workspace's
// side panel and the root's overlays, made as it mounts.
const FIRST_SCREEN_STYLED = [
  ...FIRST_SCREEN, 'src/features/chats/ChatsTree.vue', 'src/features/files/WorkspaceSidebar.vue',
  'src/components/FilePreviewOverlay.vue', 'src/components/PwaReloadPrompt.vue',
]

/** The chunks of `modules` and every chunk they import, once each, never the main bundle. */
export function firstScreenChunks(bundle: OutputBundle, modules: string[] = FIRST_SCREEN): string[] {
  const chunks = Object.values(bundle).filter((c): c is OutputChunk => c.type === 'chunk')
  const byFile = new Map(chunks.map((c) => [c.fileName, c]))
  const files: string[] = []
  const visit = (c: OutputChunk | undefined) => {
    if (!c || c.isEntry || files.includes(c.fileName)) return
    files.push(c.fileName)
    for (const f of c.imports) visit(byFile.get(f))
  }
  for (const m of modules) visit(chunks.find((c) => c.facadeModuleId?.endsWith(m)))
  return files
}

type ChunkWithCss = OutputChunk & { viteMetadata?: { importedCss: Set<string> } }

// A chunk's sheet without the marker vite takes out of a sheet's text once:
// merged or put into a script, each would keep its own.
const sheetText = (bundle: OutputBundle, file: string) => String((bundle[file] as OutputAsset).source).replace(/\/\*\$vite\$:\d+\*\//g, '')

/**
 * The host page's own style element holds the styles of the main bundle and
 * of the first screen's chunks; every other chunk keeps its own, loaded with
 * it when its view is first opened. WebKit lays out none of a page while a
 * style sheet it links loads, and the sheet's answer is read on the page's
 * one thread, where it may queue behind the main script and the first
 * mount: in the page itself the rules are there once its text is parsed. A
 * sheet of every view's rules would cost the first style resolution of the
 * page (its parse and its matching) for views not shown.
 * Gives the merged text, or null when the entry has no styles; the sheets
 * taken are gone from the bundle and from every chunk's list.
 */
export function gatherFirstScreenStyles(bundle: OutputBundle, modules: string[] = FIRST_SCREEN_STYLED): string | null {
  const chunks = Object.values(bundle).filter((c): c is ChunkWithCss => c.type === 'chunk')
  const entry = chunks.find((c) => c.isEntry)
  if (!entry?.viteMetadata?.importedCss.size) return null
  const firstScreen = new Set(firstScreenChunks(bundle, modules))
  const files: string[] = []
  for (const c of [entry, ...chunks.filter((c) => firstScreen.has(c.fileName))])
    for (const f of c.viteMetadata?.importedCss ?? []) if (!files.includes(f)) files.push(f)
  const source = files.map((f) => sheetText(bundle, f)).join('\n')
  // Its text goes into the page as it is.
  if (/<\/style/i.test(source)) throw new Error('a first-screen style closes the style element')
  for (const f of files) delete bundle[f]
  for (const c of chunks) for (const f of files) c.viteMetadata?.importedCss.delete(f)
  return source
}

/**
 * Every other chunk's styles go into its script, put into the page as a style
 * element when the chunk is first run, before its view renders: a style sheet
 * the page links while it runs would hold its paint until it loaded, as at
 * the start. Each chunk's styles are put in once however many chunks bring
 * them. Gives the names of the sheets taken in.
 */
export function inlineChunkStyles(bundle: OutputBundle): string[] {
  const taken: string[] = []
  for (const c of Object.values(bundle)) {
    // The host page holds the main bundle's rules itself.
    if (c.type !== 'chunk' || c.isEntry) continue
    const css = (c as ChunkWithCss).viteMetadata?.importedCss
    if (!css?.size) continue
    const put = [...css].map((f) => {
      const text = sheetText(bundle, f)
      if (!taken.includes(f)) taken.push(f)
      return `__veskStyle(${JSON.stringify(f)},${JSON.stringify(text)});`
    })
    c.code = `${STYLE_PUTTER}${put.join('')}\n${c.code}`
    css.clear()
  }
  for (const f of taken) delete bundle[f]
  return taken
}
const STYLE_PUTTER =
  'function __veskStyle(n,t){if(document.head.querySelector(`style[data-chunk="${n}"]`))return;' +
  'const s=document.createElement("style");s.dataset.chunk=n;s.textContent=t;document.head.appendChild(s)}'

/** The page's styles, as above: the first screen's in the host page, each other chunk's in its script. */
export function firstScreenStyles(): Plugin {
  return {
    name: 'vesk-chunk-styles',
    apply: 'build',
    // After vite has moved the styles of chunks that hold nothing else into
    // their importers, and before it lists each chunk's files to preload.
    enforce: 'post',
    generateBundle(_options, bundle) {
      inlineChunkStyles(bundle)
    },
  }
}

export function firstScreenStyleElement(): Plugin {
  let styles: string | null = null
  return {
    name: 'vesk-first-screen-styles',
    apply: 'build',
    // Before the host page's tags and the chunks' preload lists are written.
    generateBundle: {
      order: 'pre',
      handler(_options, bundle) {
        styles = gatherFirstScreenStyles(bundle)
      },
    },
    transformIndexHtml: {
      order: 'post',
      handler: (_html, ctx) =>
        ctx.bundle && styles !== null
          ? [{ tag: 'style', attrs: { 'data-first-screen': true }, children: styles, injectTo: 'head' as const }]
          : [],
    },
  }
}

// The page is served from the root of its origin by both hosts; everything it
// needs is bundled (no CDN, nothing fetched at run time).
// `npm run dev`: the development server on 127.0.0.1:5173 beside the
// development host (`vesk-app --dev-host PORT`), which stays the page's one
// way to the app core: its bridge socket is passed through to the host named
// by VESK_DEV_HOST (http://127.0.0.1:PORT). The host takes sockets from its
// own origin only, so the pass-through speaks as that origin; the host's
// secret (open http://127.0.0.1:5173/?secret=...) is still checked.
