// The words of a note that spell checking looks at: not in code, links,
// tags or addresses, not acronyms or CamelCase, at least two letters.
export interface WordAt {
  word: string
  from: number
  to: number
}

const SKIPPED = [/\[\[[^\]\n]*\]\]/g, /#[\p{L}\p{N}/_-]+/gu, /https?:\/\/[^\s)>\]]+/g]
const WORD = /[\p{L}\p{M}][\p{L}\p{M}'’]*/gu

/** `skipped` are extra ranges (syntax nodes of code, HTML, URLs). */
export function wordsOf(text: string, skipped: [number, number][] = []): WordAt[] {
  const ranges = [...skipped]
  for (const re of SKIPPED) for (const m of text.matchAll(re)) ranges.push([m.index!, m.index! + m[0].length])
  const out: WordAt[] = []
  for (const m of text.matchAll(WORD)) {
    const word = m[0].replace(/['’]+$/, '')
    const from = m.index!
    const to = from + word.length
    if ([...word].length < 2) continue
    if (/\p{Lu}/u.test(word.slice(1))) continue
    if (ranges.some(([a, b]) => from < b && to > a)) continue
    out.push({ word: word.replace(/’/g, "'"), from, to })
  }
  return out
}
