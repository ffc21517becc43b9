// The project manifest scanner of the run panel: the commands a project's
// package.json, Cargo.toml, Makefile, justfile and pyproject.toml offer, in
// its root and in sub-folders down to three levels.

export interface DetectedRunner {
  id: string
  label: string
  command: string
  group: string
  cwd: string
  devLike: boolean
}

export interface ScanEntry {
  name: string
  kind: 'dir' | 'file' | 'symlink'
}

export interface ScanSource {
  /** The entries of a folder relative to the project root ("" is the root). */
  list: (dir: string) => Promise<ScanEntry[]>
  read: (path: string) => Promise<string>
}

export const SCAN_DEPTH = 3
const SKIPPED = new Set(['node_modules', 'target', 'dist', 'build', 'out', 'vendor', '.venv', 'venv', '__pycache__'])
const DEV_NAMES = new Set(['dev', 'start', 'serve', 'server', 'run', 'watch', 'preview'])
const DEV_PARTS = new Set(['dev', 'serve', 'start', 'watch', 'preview'])

export function isDevLike(name: string): boolean {
  const n = name.toLowerCase()
  return DEV_NAMES.has(n) || n.split(/[:-]/).some((p) => DEV_PARTS.has(p))
}

type Manager = 'pnpm' | 'yarn' | 'bun' | 'npm'
function lockManager(names: Set<string>): Manager | null {
  if (names.has('pnpm-lock.yaml')) return 'pnpm'
  if (names.has('yarn.lock')) return 'yarn'
  if (names.has('bun.lockb') || names.has('bun.lock')) return 'bun'
  if (names.has('package-lock.json')) return 'npm'
  return null
}

interface Found {
  name: string
  command: string
  group: string
  devLike?: boolean
}

export function packageScripts(text: string, manager: Manager): Found[] {
  let scripts: Record<string, unknown> = {}
  try {
    scripts = (JSON.parse(text)?.scripts ?? {}) as Record<string, unknown>
  } catch {
    return []
  }
  const group = `package.json (${manager})`
  return Object.keys(scripts).map((s) => ({ name: s, command: manager === 'yarn' ? `yarn ${s}` : `${manager} run ${s}`, group }))
}

export function cargoRunners(text: string): Found[] {
  const out: Found[] = [{ name: 'cargo run', command: 'cargo run', group: 'Cargo', devLike: true }]
  let inBin = false
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim()
    if (line.startsWith('[')) inBin = line === '[[bin]]'
    const m = inBin && /^name\s*=\s*["']([^"']+)["']/.exec(line)
    if (m) out.push({ name: m[1], command: `cargo run --bin ${m[1]}`, group: 'Cargo', devLike: true })
  }
  return out
}

export function makeTargets(text: string): Found[] {
  const out: Found[] = []
  const seen = new Set<string>()
  for (const line of text.split(/\r?\n/)) {
    const m = /^([A-Za-z0-9_][A-Za-z0-9_.\-/]*)\s*:(?!=)/.exec(line)
    if (!m || m[1].startsWith('.') || seen.has(m[1])) continue
    seen.add(m[1])
    out.push({ name: m[1], command: `make ${m[1]}`, group: 'Makefile' })
  }
  return out
}

export function justRecipes(text: string): Found[] {
  const out: Found[] = []
  for (const line of text.split(/\r?\n/)) {
    if (!line || /^\s/.test(line) || line.startsWith('#')) continue
    const m = /^@?([A-Za-z0-9_][A-Za-z0-9_-]*)(\s[^:]*)?:(?!=)/.exec(line)
    if (m) out.push({ name: m[1], command: `just ${m[1]}`, group: 'justfile' })
  }
  return out
}

export function pyprojectScripts(text: string): Found[] {
  const out: Found[] = []
  let tool: 'poetry' | 'pdm' | null = null
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim()
    if (line.startsWith('[')) {
      tool = line === '[tool.poetry.scripts]' ? 'poetry' : line === '[tool.pdm.scripts]' ? 'pdm' : null
      continue
    }
    const m = tool && /^["']?([A-Za-z0-9_.-]+)["']?\s*=/.exec(line)
    if (m && tool) out.push({ name: m[1], command: `${tool} run ${m[1]}`, group: `pyproject.toml (${tool})` })
  }
  return out
}

const MAKEFILES = ['Makefile', 'makefile', 'GNUmakefile']
const JUSTFILES = ['justfile', 'Justfile', '.justfile']

/** Every runner of the project, folder by folder (the root first). */
export async function scanManifests(src: ScanSource): Promise<DetectedRunner[]> {
  const out: DetectedRunner[] = []
  let rootManager: Manager = 'npm'
  const visit = async (dir: string, depth: number) => {
    const entries = await src.list(dir)
    const names = new Set(entries.filter((e) => e.kind !== 'dir').map((e) => e.name))
    const at = (name: string) => (dir ? `${dir}/${name}` : name)
    const manager = lockManager(names) ?? rootManager
    if (!dir) rootManager = manager
    const found: Found[] = []
    const read = (name: string) => src.read(at(name)).catch(() => '')
    if (names.has('package.json')) found.push(...packageScripts(await read('package.json'), manager))
    if (names.has('Cargo.toml')) found.push(...cargoRunners(await read('Cargo.toml')))
    const make = MAKEFILES.find((n) => names.has(n))
    if (make) found.push(...makeTargets(await read(make)))
    const just = JUSTFILES.find((n) => names.has(n))
    if (just) found.push(...justRecipes(await read(just)))
    if (names.has('pyproject.toml')) found.push(...pyprojectScripts(await read('pyproject.toml')))
    for (const f of found) {
      const id = `${f.group}:${f.name}`
      out.push({
        id: dir ? `${dir}:${id}` : id,
        label: f.name,
        command: f.command,
        group: dir ? `${dir} - ${f.group}` : f.group,
        cwd: dir,
        devLike: f.devLike ?? isDevLike(f.name),
      })
    }
    if (depth >= SCAN_DEPTH) return
    const subdirs = entries.filter((e) => e.kind === 'dir' && !e.name.startsWith('.') && !SKIPPED.has(e.name)).map((e) => e.name).sort()
    for (const d of subdirs) await visit(at(d), depth + 1)
  }
  await visit('', 0)
  return out
}
