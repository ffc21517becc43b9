// The spell checker off the page's thread: Hunspell compiled to WebAssembly,
// one checker per dictionary, replies matched to requests by `id`.
// The CommonJS build: the ES one calls a module namespace as a function.
import { loadModule } from 'hunspell-asm/dist/cjs/index.js'

type Checker = { spell(word: string): boolean; suggest(word: string): string[] }

let checkers: Checker[] = []
let custom = new Set<string>()

/** Levenshtein distance: insert, delete and substitute each cost 1. */
export function editDistance(a: string, b: string): number {
  const row = Array.from({ length: b.length + 1 }, (_, i) => i)
  for (let i = 1; i <= a.length; i++) {
    let prev = row[0]
    row[0] = i
    for (let j = 1; j <= b.length; j++) {
      const keep = row[j]
      row[j] = Math.min(row[j] + 1, row[j - 1] + 1, prev + (a[i - 1] === b[j - 1] ? 0 : 1))
      prev = keep
    }
  }
  return row[b.length]
}

function correct(word: string): boolean {
  return custom.has(word.toLowerCase()) || checkers.some((c) => c.spell(word))
}

function suggestions(word: string): string[] {
  const seen = new Set<string>()
  const all: { s: string; at: number }[] = []
  for (const c of checkers) for (const s of c.suggest(word)) if (!seen.has(s)) seen.add(s), all.push({ s, at: all.length })
  const w = word.toLowerCase()
  all.sort((x, y) => editDistance(w, x.s.toLowerCase()) - editDistance(w, y.s.toLowerCase()) || x.at - y.at)
  return all.slice(0, 8).map((x) => x.s)
}

async function init(dicts: { aff: ArrayBuffer; dic: ArrayBuffer }[], customWords: string[]) {
  checkers = []
  // The loader gives up after 3 s unless told otherwise; on a loaded machine
  // compiling the module takes longer, so wait as long as a timer can.
  const factory = await loadModule({ timeout: 2 ** 31 - 1 })
  checkers = dicts.map((d, i) => {
    const aff = factory.mountBuffer(new Uint8Array(d.aff), `${i}.aff`)
    const dic = factory.mountBuffer(new Uint8Array(d.dic), `${i}.dic`)
    return factory.create(aff, dic)
  })
  custom = new Set(customWords.map((w) => w.toLowerCase()))
}

self.onmessage = async (event: MessageEvent) => {
  const m = event.data
  if (m.type === 'init') {
    try {
      await init(m.dicts, m.customWords ?? [])
      postMessage({ type: 'ready', id: m.id })
    } catch (e) {
      checkers = []
      postMessage({ type: 'ready', id: m.id, error: e instanceof Error ? e.message : String(e) })
    }
  } else if (m.type === 'check') {
    postMessage({ type: 'checked', id: m.id, wrong: checkers.length ? (m.words as string[]).filter((w) => !correct(w)) : [] })
  } else if (m.type === 'suggest') {
    postMessage({ type: 'suggested', id: m.id, suggestions: checkers.length ? suggestions(m.word) : [] })
  } else if (m.type === 'add-word') {
    custom.add(String(m.word).toLowerCase())
  }
}
