// What the page's main script holds: every module main.ts reaches by static
// imports. The emulator (xterm.js and the terminal module) and the kit's
// controls are loaded on demand, after the first screen is drawn.
import { existsSync, readFileSync } from 'node:fs'
import { dirname, join, relative } from 'node:path'
import { describe, expect, it } from 'vitest'

const SRC = join(__dirname, '../src')
const STATIC_IMPORT = /^\s*(?:import|export)\s+(?!type\b)(?:[^'"]*?\sfrom\s+)?['"]([^'"]+)['"]/gm
const NAMED_IMPORT = /^\s*import\s+\{([^}]*)\}\s*from\s+['"]([^'"]+)['"]/gm

function scriptOf(file: string): string {
  const text = readFileSync(file, 'utf8')
  if (!file.endsWith('.vue')) return text
  return [...text.matchAll(/<script[^>]*>([\s\S]*?)<\/script>/g)].map((m) => m[1]).join('\n')
}

function resolveLocal(from: string, specifier: string): string | null {
  const base = join(dirname(from), specifier)
  return [base, `${base}.ts`, join(base, 'index.ts')].find((f) => /\.(ts|vue)$/.test(f) && existsSync(f)) ?? null
}

/** The modules (relative to src/) and the packages main.ts reaches, with the names taken from each package. */
function mainScript() {
  const modules = new Set<string>()
  const packages = new Set<string>()
  const names = new Map<string, Set<string>>()
  const visit = (file: string) => {
    const key = relative(SRC, file)
    if (modules.has(key)) return
    modules.add(key)
    for (const [, list, specifier] of scriptOf(file).matchAll(NAMED_IMPORT)) {
      if (specifier.startsWith('.')) continue
      const taken = names.get(specifier) ?? new Set<string>()
      for (const n of list.split(',').map((x) => x.trim()).filter((x) => x && !x.startsWith('type '))) taken.add(n)
      names.set(specifier, taken)
    }
    for (const [, specifier] of scriptOf(file).matchAll(STATIC_IMPORT)) {
      if (!specifier.startsWith('.')) packages.add(specifier)
      else {
        const next = resolveLocal(file, specifier)
        if (next) visit(next)
      }
    }
  }
  visit(join(SRC, 'main.ts'))
  return { modules, packages, names }
}

describe("the page's main script", () => {
  const { modules, packages, names } = mainScript()
  it('is the frame of the first screen: the router, the stores, the app', () => {
    for (const m of ['App.vue', 'app/router.ts', 'features/sessions/store.ts', 'terminal/load.ts']) expect(modules).toContain(m)
  })
  // The tooltips' parts and the positioning library under them come with a
  // navigation button's first pointer or focus.
  it('takes from reka-ui its tooltips\' provider alone', () => expect([...(names.get('reka-ui') ?? [])]).toEqual(['TooltipProvider']))
  // The toaster library and its sheet come with the first toast or the
  // toaster, after the first screen.
  it.each([['@xterm/xterm'], ['@xterm/addon-fit'], ['@xterm/addon-serialize'], ['vue-sonner'], ['vue-sonner/style.css']])('reaches no %s', (pkg) => expect(packages).not.toContain(pkg))
  it.each([
    ['terminal/terminals.ts'], ['components/PtyTerminal.vue'], ['components/kit/index.ts'],
    // The dialogs and overlays no first screen shows.
    ['components/CommandPalette.vue'], ['components/ShortcutHelp.vue'], ['components/NavigationDialog.vue'],
    ['components/FilePreviewOverlay.vue'], ['components/PwaReloadPrompt.vue'],
    // A phone's selection bar.
    ['components/SelectionToolbar.vue'],
    // The toaster, made once the first screen is drawn.
    ['components/AppToaster.vue'],
    // The navigation buttons' tooltips, made on a button's first pointer or focus.
    ['components/NavTooltip.vue'],
    // The named-icon table, drawn by the views and dialogs only.
    ['lib/icons.ts'],
  ])('holds no %s', (m) =>
    expect(modules).not.toContain(m))
})
