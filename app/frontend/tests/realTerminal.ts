// Real xterm.js terminals in the test's document, 40 × 5, each disposed
// after its test.
import { afterEach } from 'vitest'
import { Terminal } from '@xterm/xterm'

export const write = (term: Terminal, data: string) => new Promise<void>((r) => term.write(data, r))

/** Registers the clean-up; the opener waits for `settled` after the first write. */
export function realTerminals(settled: () => Promise<void>): () => Promise<Terminal> {
  const opened: Terminal[] = []
  afterEach(() => {
    for (const t of opened.splice(0)) t.dispose()
    document.body.replaceChildren()
  })
  return async () => {
    const parent = document.createElement('div')
    document.body.appendChild(parent)
    const term = new Terminal({ cols: 40, rows: 5 })
    term.open(parent)
    opened.push(term)
    await write(term, '')
    await settled()
    return term
  }
}
