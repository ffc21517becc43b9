// What an emulator is given to parse per task. xterm.js parses its queue
// until 12 ms have passed and always finishes the write it is in, so a
// flood handed over as it came made parse tasks of 30-50 ms in WebKitGTK on
// a loaded machine, with the frame and the page's other work waiting behind
// them. Here each emulator gets a batch at a time: about what it parsed in
// PARSE_TASK_MS last time, in pieces of at most PIECE_CHARS; the next batch
// goes in a task of its own once the last piece is parsed, so a frame or an
// event can come between two.

/** What one batch should take the emulator to parse. */
export const PARSE_TASK_MS = 8
export const FIRST_BATCH_CHARS = 16 * 1024
export const MIN_BATCH_CHARS = 2 * 1024
export const MAX_BATCH_CHARS = 256 * 1024
// xterm.js ends its task at the first piece after 12 ms: a batch that takes
// much longer than foreseen still stops within a piece of that.
export const PIECE_CHARS = 16 * 1024

type Done = () => void

export interface WriteSink {
  write(data: string, done?: Done): void
}

/** `data` in slices of at most `size` characters (one more to keep a surrogate pair whole). */
export function slices(data: string, size: number): string[] {
  if (data.length <= size) return [data]
  const out: string[] = []
  for (let at = 0; at < data.length; ) {
    let end = Math.min(data.length, at + size)
    if (end < data.length && (data.charCodeAt(end - 1) & 0xfc00) === 0xd800) end++
    out.push(data.slice(at, end))
    at = end
  }
  return out
}

/**
 * The next batch's size from the last one's: `chars` parsed in `ms`. It
 * grows at most twofold a batch, and a batch of less than half of it
 * changes it only when it took longer than the goal (a trickle's time is
 * mostly the task's own cost, not the parse's).
 */
export function nextBudget(budget: number, chars: number, ms: number): number {
  if (chars < budget / 2 && ms <= PARSE_TASK_MS) return budget
  const fits = ms > 0 ? (chars * PARSE_TASK_MS) / ms : Infinity
  return Math.round(Math.max(MIN_BATCH_CHARS, Math.min(MAX_BATCH_CHARS, 2 * budget, fits)))
}

/**
 * A task of its own, soon: a message on a channel (a timer set from a timer
 * is held back at least 4 ms by the browser after a few in a row), with a
 * timer as well where messages are not delivered; whichever comes first runs it.
 */
function makeNextTask(): (fn: () => void) => void {
  let queued: (() => void)[] = []
  const flush = () => {
    const run = queued
    queued = []
    for (const fn of run) fn()
  }
  let post: (() => void) | null = null
  if (typeof MessageChannel !== 'undefined') {
    const channel = new MessageChannel()
    channel.port1.onmessage = flush
    ;(channel.port1 as { unref?: () => void }).unref?.()
    post = () => channel.port2.postMessage(0)
  }
  return (fn) => {
    let ran = false
    const once = () => {
      if (ran) return
      ran = true
      fn()
    }
    queued.push(once)
    post?.()
    setTimeout(once, 0)
  }
}

const nextTask = makeNextTask()

export interface Pacer {
  /** Written in order after everything written before; done once parsed. */
  write(data: string, done?: Done): void
  /** The size of the next batch, in characters. */
  readonly budget: number
  /** A batch is being parsed or output waits for one. */
  readonly pending: boolean
  /** Nothing more goes to the emulator. */
  dispose(): void
}

export function createPacer(sink: WriteSink, clock: () => number = () => performance.now(), later: (fn: () => void) => void = nextTask): Pacer {
  const queue: { data: string; done?: Done }[] = []
  let budget = FIRST_BATCH_CHARS
  let busy = false
  let disposed = false

  function take(): { data: string; done?: Done }[] {
    const batch: { data: string; done?: Done }[] = []
    let room = budget
    while (queue.length && room > 0) {
      const head = queue[0]
      if (head.data.length <= room) {
        queue.shift()
        batch.push(head)
        room -= head.data.length
        // Empty writes (a wait for what came before) cost nothing.
        if (!head.data.length) continue
      } else {
        const [part] = slices(head.data, room)
        head.data = head.data.slice(part.length)
        batch.push({ data: part })
        room = 0
      }
    }
    return batch
  }

  function run() {
    if (busy || disposed || !queue.length) return
    busy = true
    const batch = take()
    const chars = batch.reduce((n, w) => n + w.data.length, 0)
    let started = 0
    sink.write('', () => (started = clock()))
    batch.forEach((w, i) => {
      const parts = slices(w.data, PIECE_CHARS)
      parts.forEach((part, j) => {
        const last = j === parts.length - 1
        sink.write(part, () => {
          if (last) w.done?.()
          if (last && i === batch.length - 1) finished(chars, clock() - started)
        })
      })
    })
  }

  function finished(chars: number, ms: number) {
    busy = false
    if (disposed) return
    budget = nextBudget(budget, chars, ms)
    if (queue.length) later(run)
  }

  return {
    write(data, done) {
      if (disposed) return
      queue.push({ data, done })
      run()
    },
    get budget() {
      return budget
    },
    get pending() {
      return busy || queue.length > 0
    },
    dispose() {
      disposed = true
      queue.length = 0
    },
  }
}
