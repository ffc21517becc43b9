// File paths in terminal output: which runs of a logical line are links to
// files the preview can show.
import { lastSegment, mediaKind } from '../lib/media'

/** Text files by extension; a name without a dot is tested as a whole. */
export const TEXT_EXTENSIONS = new Set([
  'txt', 'md', 'markdown', 'log', 'json', 'jsonl', 'yaml', 'yml', 'toml', 'ini', 'conf', 'cfg', 'env', 'csv', 'tsv',
  'xml', 'svg', 'html', 'htm', 'css', 'scss', 'less', 'ts', 'tsx', 'js', 'jsx', 'mjs', 'cjs', 'vue', 'svelte', 'rs',
  'go', 'py', 'rb', 'php', 'java', 'kt', 'kts', 'swift', 'c', 'h', 'cc', 'cpp', 'hpp', 'cs', 'sh', 'bash', 'zsh',
  'fish', 'ps1', 'psm1', 'sql', 'graphql', 'gql', 'proto', 'lock', 'patch', 'diff', 'gitignore', 'dockerfile',
  'makefile',
])

export function isTextPath(path: string): boolean {
  const name = lastSegment(path)
  const dot = name.lastIndexOf('.')
  return TEXT_EXTENSIONS.has((dot < 0 ? name : name.slice(dot + 1)).toLowerCase())
}

export const isPreviewablePath = (path: string) => path.length > 1 && (mediaKind(path) !== null || isTextPath(path))

export interface PathMatch {
  path: string
  /** Offsets of the path in the line (quotes excluded), end exclusive. */
  start: number
  end: number
}

// An absolute path starts with a drive letter, ":" and a slash or backslash,
// or with "/". Unquoted it runs to the next blank, quote, backtick, < > | * ?;
// in double quotes it may hold blanks. A path glued to a word, a URL's
// "://", a relative "./" or "~/", an address or an option is none.
const ROOT = String.raw`(?:[A-Za-z]:[\\/]|/)`
const PATH_RE = new RegExp(
  String.raw`(?<![\w:/\\.@~-])(?:"(${ROOT}[^"\r\n<>|*?\x60]*)"|(${ROOT}[^\s'"\x60<>|*?]*))`,
  'g',
)
const TRAILING_PUNCTUATION = /[.,;:!?)\]}>'"]+$/

export function findFilePaths(line: string): PathMatch[] {
  const out: PathMatch[] = []
  for (const m of line.matchAll(PATH_RE)) {
    const quoted = m[1] !== undefined
    const path = quoted ? m[1] : m[2].replace(TRAILING_PUNCTUATION, '')
    const start = m.index + (quoted ? 1 : 0)
    if (isPreviewablePath(path)) out.push({ path, start, end: start + path.length })
  }
  return out
}

/** The fewest of the buffer a link provider reads: rows of cells. */
export interface CellLike {
  getChars(): string
  getWidth(): number
}
export interface LineLike {
  isWrapped: boolean
  length: number
  getCell(x: number): CellLike | undefined
}
export interface BufferLike {
  getLine(y: number): LineLike | undefined
}

/** Rows joined above and below a row at most, so one huge wrapped line stays cheap. */
export const LOGICAL_LINE_MAX_ROWS = 32

export interface CellPos {
  x: number
  y: number
  width: number
}

/**
 * The logical line through row y (0-based; wrapped rows joined) and, for
 * each character of its text, the cell it sits in.
 */
export function logicalLine(buffer: BufferLike, y: number): { text: string; cells: CellPos[] } {
  let first = y
  while (first > 0 && y - first < LOGICAL_LINE_MAX_ROWS && buffer.getLine(first)?.isWrapped) first--
  let last = y
  while (last - y < LOGICAL_LINE_MAX_ROWS && buffer.getLine(last + 1)?.isWrapped) last++
  let text = ''
  const cells: CellPos[] = []
  for (let row = first; row <= last; row++) {
    const line = buffer.getLine(row)
    if (!line) break
    for (let x = 0; x < line.length; x++) {
      const cell = line.getCell(x)
      const width = cell?.getWidth() ?? 1
      if (width === 0) continue // the right half of a wide character
      const chars = cell?.getChars() || ' '
      text += chars
      for (let i = 0; i < chars.length; i++) cells.push({ x, y: row, width })
    }
  }
  return { text, cells }
}

/** A link's cells as the emulator counts them: 1-based, the end inclusive. */
export function linkRange(cells: CellPos[], m: PathMatch) {
  const s = cells[m.start]
  const e = cells[m.end - 1]
  return { start: { x: s.x + 1, y: s.y + 1 }, end: { x: e.x + e.width, y: e.y + 1 } }
}
