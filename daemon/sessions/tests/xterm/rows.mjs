// Feeds each stream file named on the command line into headless xterm.js
// (the page's version, with the page's Unicode 11 widths) of COLS x ROWS and
// prints, per stream, its rows (scrollback then screen) as one JSON line.
// Rows below both the text and the cursor are left out, as the daemon's
// history leaves them out, and so are the blanks that end a row: written or
// not, they look the same. A stream may carry resize points (ESC _
// resize=COLSxROWS ESC \\): the terminal is resized there, between the
// bytes before and after.
import { readFileSync } from 'node:fs'
import xterm from '@xterm/headless'
import unicode from '@xterm/addon-unicode11'

const [cols, rows, ...files] = process.argv.slice(2)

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

async function render(bytes) {
  const term = new xterm.Terminal({ cols: Number(cols), rows: Number(rows), scrollback: 20000, allowProposedApi: true })
  term.loadAddon(new unicode.Unicode11Addon())
  term.unicode.activeVersion = '11'
  for (const piece of pieces(bytes)) {
    await new Promise((resolve) => term.write(piece.bytes, resolve))
    if (piece.resize) term.resize(...piece.resize)
  }
  // On the alternate screen the history is the main screen's scrollback,
  // then the alternate screen.
  const buffer = term.buffer.active
  const normal = term.buffer.normal
  const lines = []
  const text = (b, i) => (b.getLine(i)?.translateToString(true) ?? '').replace(/ +$/, '')
  if (buffer !== normal) for (let i = 0; i < normal.baseY; i++) lines.push(text(normal, i))
  const history = lines.length
  for (let i = 0; i < buffer.length; i++) lines.push(text(buffer, i))
  const used = history + buffer.baseY + buffer.cursorY + 1
  while (lines.length > used && lines[lines.length - 1] === '') lines.pop()
  term.dispose()
  return lines
}

for (const file of files) {
  process.stdout.write(JSON.stringify(await render(new Uint8Array(readFileSync(file)))) + '\n')
}
