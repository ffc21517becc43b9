import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createPacer, FIRST_BATCH_CHARS, MAX_BATCH_CHARS, MIN_BATCH_CHARS, nextBudget, PARSE_TASK_MS, PIECE_CHARS } from '../src/terminal/pacer'

beforeEach(() => vi.useFakeTimers())
afterEach(() => vi.useRealTimers())

// An emulator that parses what it holds in one task, as xterm.js does a
// batch, at `msPerChar`, on a clock of its own; it notes the most it held
// unparsed and each task's characters.
function emulator(msPerChar: number) {
  const st = { now: 0, text: '', pending: [] as { data: string; done?: () => void }[], mostHeld: 0, tasks: [] as number[], writes: [] as string[] }
  let scheduled = false
  const parse = () => {
    scheduled = false
    let chars = 0
    while (st.pending.length) {
      const w = st.pending.shift()!
      st.now += w.data.length * msPerChar
      st.text += w.data
      chars += w.data.length
      w.done?.()
    }
    st.tasks.push(chars)
  }
  const sink = {
    write(data: string, done?: () => void) {
      if (data) st.writes.push(data)
      st.pending.push({ data, done })
      st.mostHeld = Math.max(st.mostHeld, st.pending.reduce((n, w) => n + w.data.length, 0))
      if (!scheduled) (scheduled = true), setTimeout(parse, 0)
    },
  }
  return { st, sink }
}

const paced = (msPerChar: number) => {
  const em = emulator(msPerChar)
  return { ...em, pacer: createPacer(em.sink, () => em.st.now, (fn) => setTimeout(fn, 0)) }
}

describe('the pacer gives the emulator every character once, in order', () => {
  const big = 'x'.repeat(FIRST_BATCH_CHARS - 1) + '\u{1F600}' + 'y'.repeat(3 * PIECE_CHARS)
  it.each([
    ['small writes', ['a', 'b', '', 'c']],
    ['a write larger than a batch, a surrogate pair on its edge', [big, 'tail']],
    ['many writes past several batches', Array.from({ length: 400 }, (_, i) => `line ${i}\r\n`.repeat(50))],
    ['empty writes only', ['', '']],
  ])('%s', async (_, writes) => {
    const { st, pacer } = paced(0.001)
    const done: number[] = []
    const seen: string[] = []
    writes.forEach((w, i) => pacer.write(w, () => (done.push(i), seen.push(st.text))))
    await vi.runAllTimersAsync()
    expect(st.text).toBe(writes.join(''))
    // Each callback once, in order, once its own text is parsed.
    expect(done).toEqual(writes.map((_, i) => i))
    seen.forEach((text, i) => expect(text.length).toBeGreaterThanOrEqual(writes.slice(0, i + 1).join('').length))
    for (const w of st.writes) {
      expect(w.length).toBeLessThanOrEqual(PIECE_CHARS + 1)
      expect((w.charCodeAt(w.length - 1) & 0xfc00) === 0xd800).toBe(false)
    }
  })

  it('writes nothing more once disposed', async () => {
    const { st, pacer } = paced(0.001)
    pacer.write('z'.repeat(3 * FIRST_BATCH_CHARS))
    pacer.dispose()
    pacer.write('more')
    await vi.runAllTimersAsync()
    expect(st.text).toBe('z'.repeat(FIRST_BATCH_CHARS))
  })
})

describe('a batch is what the emulator parses in the goal\'s time', () => {
  // Characters a millisecond: a fast, a slow and a very slow emulator.
  it.each([[20_000], [2_000], [100]])('at %d characters a millisecond, a flood goes a batch a task of about the goal', async (perMs) => {
    const { st, pacer } = paced(1 / perMs)
    const want = Math.max(MIN_BATCH_CHARS, Math.min(MAX_BATCH_CHARS, perMs * PARSE_TASK_MS))
    const flood = 'w'.repeat(40 * want)
    pacer.write(flood)
    await vi.runAllTimersAsync()
    expect(st.text).toBe(flood)
    // The emulator never held more than one batch.
    expect(st.mostHeld).toBeLessThanOrEqual(Math.max(FIRST_BATCH_CHARS, MAX_BATCH_CHARS))
    // Past the first batches every task is the settled batch (the last one the rest).
    const settled = st.tasks.slice(10, -1)
    expect(settled.length).toBeGreaterThan(0)
    for (const chars of settled) expect(chars).toBe(want)
    expect(pacer.budget).toBe(want)
  })

  it('the next batch goes to the emulator only once the last one is parsed', async () => {
    const { st, pacer } = paced(0.001)
    pacer.write('q'.repeat(10 * FIRST_BATCH_CHARS))
    expect(st.writes.join('')).toBe('q'.repeat(FIRST_BATCH_CHARS))
    await vi.advanceTimersByTimeAsync(0)
    // Parsed, and the next one waits for a task of its own.
    expect(st.text.length).toBe(FIRST_BATCH_CHARS)
    expect(st.writes.join('').length).toBe(FIRST_BATCH_CHARS)
  })

  it('is pending while a batch is parsed or output waits, and not once all of it is parsed', async () => {
    const { pacer } = paced(0.001)
    expect(pacer.pending).toBe(false)
    pacer.write('p'.repeat(3 * FIRST_BATCH_CHARS))
    expect(pacer.pending).toBe(true)
    await vi.advanceTimersByTimeAsync(0)
    expect(pacer.pending).toBe(true)
    await vi.runAllTimersAsync()
    expect(pacer.pending).toBe(false)
  })

  it.each([
    // budget, characters, ms: the next budget
    ['a full batch at the goal keeps its size', 16_384, 16_384, PARSE_TASK_MS, 16_384],
    ['one twice as slow halves it', 16_384, 16_384, 2 * PARSE_TASK_MS, 8_192],
    ['one far slower stops at the least', 16_384, 16_384, 100 * PARSE_TASK_MS, MIN_BATCH_CHARS],
    ['a fast one at most doubles it', 16_384, 16_384, PARSE_TASK_MS / 10, 32_768],
    ['it never passes the most', MAX_BATCH_CHARS, MAX_BATCH_CHARS, 0, MAX_BATCH_CHARS],
    ['a trickle in no time keeps it', 16_384, 10, 0.2, 16_384],
    ['a trickle over the goal shrinks it', 16_384, 4_000, 2 * PARSE_TASK_MS, MIN_BATCH_CHARS],
    ['nothing parsed keeps it', 16_384, 0, 0, 16_384],
  ])('%s', (_, budget, chars, ms, want) => {
    expect(nextBudget(budget, chars, ms)).toBe(want)
  })
})
