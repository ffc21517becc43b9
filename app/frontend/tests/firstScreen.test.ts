// The host page's module preloads: the first screen's chunks and every chunk
// they import, once each, never the main bundle; nothing for a module no
// chunk holds.
import { describe, expect, it } from 'vitest'
import type { OutputBundle } from 'rollup'
import { firstScreenPreloads } from '../vite/firstScreen'

const chunk = (fileName: string, imports: string[], facadeModuleId: string | null = null, isEntry = false) =>
  ({ type: 'chunk', fileName, imports, facadeModuleId, isEntry })
const bundle = Object.fromEntries(
  [
    chunk('index.js', [], '/src/main.ts', true),
    chunk('View.js', ['index.js', 'shared.js', 'dialog.js'], '/src/features/a/View.vue'),
    chunk('Tree.js', ['index.js', 'shared.js'], '/src/features/a/Tree.vue'),
    chunk('shared.js', ['index.js']),
    chunk('dialog.js', ['shared.js']),
    chunk('Editor.js', ['index.js', 'shared.js'], '/src/features/b/Editor.vue'),
  ].map((c) => [c.fileName, c]),
) as unknown as OutputBundle

describe('first screen preloads', () => {
  it.each([
    [['src/features/a/View.vue'], ['View.js', 'shared.js', 'dialog.js']],
    [['src/features/a/View.vue', 'src/features/a/Tree.vue'], ['View.js', 'shared.js', 'dialog.js', 'Tree.js']],
    [['src/features/c/Gone.vue'], []],
  ])('%j preloads %j', (modules, files) => expect(firstScreenPreloads(bundle, modules)).toEqual(files))
})
