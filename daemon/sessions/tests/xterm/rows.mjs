// Feeds each stream file named on the command line into headless xterm.js
// (the page's version, with the page's Unicode 11 widths) of COLS x ROWS and
// prints, per stream, its rows (scrollback then screen) as one JSON line.
// Rows below both the text and the cursor are left out, as the daemon's
// history leaves them out, and so are the blanks that end a row: written or
// not, they look the same.
import { readFileSync } from 'node:fs'
import xterm from '@xterm/headless'
import unicode from '@xterm/addon-unicode11'

const [cols, rows, ...files] = process.argv.slice(2)

function render(bytes) {
  const term = new xterm.Terminal({ cols: Number(cols), rows: Number(rows), scrollback: 20000, allowProposedApi: true })
  term.loadAddon(new unicode.Unicode11Addon())
  term.unicode.activeVersion = '11'
  return new Promise((resolve) => {
    term.write(bytes, () => {
      // On the alternate screen the history is the main screen's
      // scrollback, then the alternate screen.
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
      resolve(lines)
    })
  })
}

for (const file of files) {
  process.stdout.write(JSON.stringify(await render(new Uint8Array(readFileSync(file)))) + '\n')
}
