import { describe, expect, it } from 'vitest'
import { cargoRunners, isDevLike, justRecipes, makeTargets, pyprojectScripts, scanManifests, type ScanEntry } from './manifests'
import { runGroups } from './runRows'

// A project tree as a table: folder -> its files (with contents) and folders.
function source(tree: Record<string, Record<string, string | null>>) {
  const listed: string[] = []
  return {
    listed,
    src: {
      list: async (dir: string): Promise<ScanEntry[]> => {
        listed.push(dir)
        return Object.entries(tree[dir] ?? {}).map(([name, content]) => ({ name, kind: content === null ? 'dir' : 'file' }) as ScanEntry)
      },
      read: async (path: string) => {
        const i = path.lastIndexOf('/')
        const [dir, name] = i < 0 ? ['', path] : [path.slice(0, i), path.slice(i + 1)]
        return tree[dir]?.[name] ?? ''
      },
    },
  }
}

describe('the manifest scan', () => {
  it('a package.json with pnpm-lock.yaml offers pnpm run dev, dev-like, in the pnpm group', async () => {
    const { src } = source({ '': { 'package.json': '{"scripts":{"build":"vite build","dev":"vite"}}', 'pnpm-lock.yaml': '' } })
    const found = await scanManifests(src)
    expect(found.map((r) => [r.command, r.group, r.devLike])).toEqual([
      ['pnpm run build', 'package.json (pnpm)', false],
      ['pnpm run dev', 'package.json (pnpm)', true],
    ])
  })
  it('sub-folders down to three levels, named by their folder; dot folders, node_modules and deeper ones are skipped', async () => {
    const { src, listed } = source({
      '': { 'yarn.lock': '', web: null, '.git': null, node_modules: null, a: null },
      web: { 'package.json': '{"scripts":{"start":"x"}}' },
      a: { b: null },
      'a/b': { c: null },
      'a/b/c': { d: null, Makefile: 'all: x\n.PHONY: all\nVAR := 1\ntest:\n' },
      'a/b/c/d': { Makefile: 'deep:\n' },
    })
    const found = await scanManifests(src)
    expect(listed).not.toContain('node_modules')
    expect(listed).not.toContain('.git')
    expect(listed).not.toContain('a/b/c/d')
    expect(found.map((r) => [r.id, r.command, r.group, r.cwd])).toEqual([
      ['a/b/c:Makefile:all', 'make all', 'a/b/c - Makefile', 'a/b/c'],
      ['a/b/c:Makefile:test', 'make test', 'a/b/c - Makefile', 'a/b/c'],
      ['web:package.json (yarn):start', 'yarn start', 'web - package.json (yarn)', 'web'],
    ])
  })
  it.each([
    ['dev', true], ['start', true], ['server', true], ['dev:web', true], ['storybook-serve', true], ['build', false], ['develop', false], ['prestart', false],
  ])('%s is dev-like: %s', (name, want) => expect(isDevLike(name)).toBe(want))
  it('Cargo, justfile and pyproject entries', () => {
    expect(cargoRunners('[package]\nname = "app"\n[[bin]]\nname = "tool"\n').map((r) => r.command)).toEqual(['cargo run', 'cargo run --bin tool'])
    expect(justRecipes('# c\nbuild:\n    cargo b\ntest arg="x":\n  t\nset shell := ["bash"]\n').map((r) => r.command)).toEqual(['just build', 'just test'])
    expect(pyprojectScripts('[tool.poetry.scripts]\nserve = "app:main"\n[tool.pdm.scripts]\nlint = "ruff"\n[other]\nx = 1\n').map((r) => [r.command, r.group]))
      .toEqual([['poetry run serve', 'pyproject.toml (poetry)'], ['pdm run lint', 'pyproject.toml (pdm)']])
    expect(makeTargets('a.o: a.c\nX = 1\nY := 2\nrun: ; go\n').map((r) => r.command)).toEqual(['make a.o', 'make run'])
  })
})

describe('the run panel\'s groups', () => {
  const runner = (name: string, devLike: boolean) => ({ id: `Makefile:${name}`, label: name, command: `make ${name}`, group: 'Makefile', cwd: '', devLike })
  it('pinned first, then each runner group with dev-like first, then recent commands by count; a saved command equal to a runner is one row', () => {
    const groups = runGroups(
      [runner('build', false), runner('serve', true), runner('lint', false)],
      [
        { id: 'Makefile:lint', label: 'lint', command: 'make lint', cwd: '', custom: false, pinned: true },
        { id: 'custom:make build', label: 'make build', command: 'make build', cwd: '', custom: true, pinned: true },
      ],
      [{ command: 'ls', count: 2, pinned: false }, { command: 'git status', count: 5, pinned: false }, { command: 'make build', count: 3, pinned: false }],
    )
    expect(groups.map((g) => [g.name, g.rows.map((r) => r.command)])).toEqual([
      ['Pinned', ['make lint']],
      ['Makefile', ['make serve', 'make build']],
      ['Recent', ['git status', 'ls']],
    ])
    expect(groups[1].rows[1].count).toBe(3)
  })
})
