import type { Plugin } from 'vite'
import type { OutputBundle, OutputChunk } from 'rollup'

// The first screen's lazily loaded modules (the workspace the root route
// leads to, and the terminals tree beside it) are fetched and compiled while
// the main bundle is: the host page names them and their imports as module
// preloads. Without them the page asks for them only once its main script
// has run, and the chunks one imports only once that one has come.
const FIRST_SCREEN = ['src/features/workspace/WorkspaceView.vue', 'src/features/workspace/TerminalsTree.vue']

export function firstScreenPreloads(bundle: OutputBundle, modules: string[] = FIRST_SCREEN): string[] {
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

export function preloadFirstScreen(): Plugin {
  return {
    name: 'vesk-preload-first-screen',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler: (_html, ctx) =>
        ctx.bundle
          ? firstScreenPreloads(ctx.bundle).map((f) => ({
              tag: 'link',
              attrs: { rel: 'modulepreload', crossorigin: true, href: `/${f}` },
              injectTo: 'head' as const,
            }))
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
