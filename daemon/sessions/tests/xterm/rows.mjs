// Feeds each stream file named on the command line into headless xterm.js
// (the page's version, with the page's Unicode 11 widths) of COLS x ROWS and
// prints, per stream, its rows (scrollback then screen) as one JSON line:
// {"rows": the text of each, "looks": the colours and attributes of each}.
// Rows below both the text and the cursor are left out, as the daemon's
// history leaves them out, and so are the blanks that end a row: written or
// not, they look the same unless coloured. A stream may carry resize points
// (ESC _ resize=COLSxROWS ESC \\): the terminal is resized there, between
// the bytes before and after.
//
//   node rows.mjs COLS ROWS STREAM...
//   node rows.mjs --lines LINES.json...
// The second form takes history lines ({"cols": N, "lines": [...]}) and
// writes them into a terminal of that width as the page writes them (each
// line but the last ended by CR LF), and prints the same of its rows.
import { readFileSync } from 'node:fs'
import xterm from '@xterm/headless'
import unicode from '@xterm/addon-unicode11'

const resizePoint = /\x1b_resize=(\d+)x(\d+)\x1b\\/g

// The stream's pieces, each with the size to take after it (if any).
function pieces(bytes) {
  const text = Buffer.from(bytes).toString('latin1')
  const out = []
  let at = 0
  for (const m of text.matchAll(resizePoint)) {
    out.push({ bytes: bytes.subarray(at, m.index), resize: [Number(m[1]), Number(m[2])] })
    at = m.index + m[0].length
  }
  out.push({ bytes: bytes.subarray(at) })
  return out
}

function terminal(cols, rows) {
  const term = new xterm.Terminal({ cols, rows, scrollback: 20000, allowProposedApi: true })
  term.loadAddon(new unicode.Unicode11Addon())
  term.unicode.activeVersion = '11'
  return term
}

const hex = (n) => n.toString(16).padStart(6, '0')
const colour = (isDefault, isRgb, value) => (isDefault ? '' : isRgb ? `#${hex(value)}` : `p${value}`)

// A cell's look: foreground/background/attributes, "//" when plain. The
// palette's colours count by index, whether named by SGR 31 or 38;5;1: the
// page's terminal draws them alike.
function look(c) {
  const flags = [
    [c.isBold(), 'b'], [c.isDim(), 'd'], [c.isItalic(), 'i'], [c.isUnderline(), 'u'], [c.isBlink(), 'k'],
    [c.isInverse(), 'v'], [c.isInvisible(), 'h'], [c.isStrikethrough(), 's'],
  ].filter(([on]) => on).map(([, f]) => f).join('')
  return `${colour(c.isFgDefault(), c.isFgRGB(), c.getFgColor())}/${colour(c.isBgDefault(), c.isBgRGB(), c.getBgColor())}/${flags}`
}

// The runs of a row's cells of one look, "COLUMN:LOOK" each, the plain run
// that ends the row left out: "" for a plain row.
function looks(line) {
  if (!line) return ''
  const runs = []
  let last = '//'
  const cell = line.getCell(0)
  for (let x = 0; x < line.length; x++) {
    line.getCell(x, cell)
    if (cell.getWidth() === 0) continue // a wide character's second half
    const l = look(cell)
    if (l !== last) runs.push(`${x}:${l}`)
    last = l
  }
  if (last === '//' && runs.length) runs.pop()
  return runs.join(' ')
}

const text = (b, i) => (b.getLine(i)?.translateToString(true) ?? '').replace(/ +$/, '')

// The rows of the terminal's history (on the alternate screen: the main
// screen's scrollback, then the alternate screen), those below the text
// and the cursor left out.
function rowsOf(term) {
  const buffer = term.buffer.active
  const normal = term.buffer.normal
  const out = { rows: [], looks: [] }
  const add = (b, i) => {
    out.rows.push(text(b, i))
    out.looks.push(looks(b.getLine(i)))
  }
  if (buffer !== normal) for (let i = 0; i < normal.baseY; i++) add(normal, i)
  const history = out.rows.length
  for (let i = 0; i < buffer.length; i++) add(buffer, i)
  const used = history + buffer.baseY + buffer.cursorY + 1
  while (out.rows.length > used && out.rows.at(-1) === '' && out.looks.at(-1) === '') {
    out.rows.pop()
    out.looks.pop()
  }
  return out
}

const written = (term, data) => new Promise((resolve) => term.write(data, resolve))

async function renderStream(cols, rows, bytes) {
  const term = terminal(cols, rows)
  for (const piece of pieces(bytes)) {
    await written(term, piece.bytes)
    if (piece.resize) term.resize(...piece.resize)
  }
  const out = rowsOf(term)
  term.dispose()
  return out
}

async function renderLines({ cols, lines }) {
  const term = terminal(cols, 24)
  await written(term, lines.map((l, i) => (i + 1 < lines.length ? `${l}\r\n` : l)).join(''))
  const b = term.buffer.normal
  const out = { rows: [], looks: [] }
  for (let i = 0; i < lines.length; i++) {
    out.rows.push(text(b, i))
    out.looks.push(looks(b.getLine(i)))
  }
  term.dispose()
  return out
}

const args = process.argv.slice(2)
if (args[0] === '--lines') {
  for (const file of args.slice(1)) {
    process.stdout.write(JSON.stringify(await renderLines(JSON.parse(readFileSync(file, 'utf8')))) + '\n')
  }
} else {
  const [cols, rows, ...files] = args
  for (const file of files) {
    process.stdout.write(JSON.stringify(await renderStream(Number(cols), Number(rows), new Uint8Array(readFileSync(file)))) + '\n')
  }
}
