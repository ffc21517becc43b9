// Feature modules kept out of the page's main script. A module of its own,
// not app/features.ts: the feature files call `later` as they are evaluated,
// which is while app/features.ts imports them, before its own body has run.
import type { EventHandler, HandlerOf } from './features'

/**
 * A module of a feature that the first screen does not use (a store and what
 * only its own views need): it stays out of the page's main script and is
 * fetched once the first screen has been drawn (`loadLaterModules`), or when
 * first needed if that comes sooner. What is asked of it before it has come
 * waits, in the order asked, and runs as soon as it has: no event is lost
 * and none overtakes another.
 */
export interface Later<M> {
  /** Runs `fn` with the module: at once when it is here, else once it has come. */
  run(fn: (m: M) => void): void
  /** As `run`, but fetches nothing: for what waits for the first frame anyway. */
  whenHere(fn: (m: M) => void): void
  /** The module, fetched at most once (again after a failed fetch). */
  load(): Promise<M>
}

const laterModules: Later<unknown>[] = []

export function later<M>(fetch: () => Promise<M>): Later<M> {
  let here: M | null = null
  let coming: Promise<M> | null = null
  const waiting: ((m: M) => void)[] = []
  const load = () =>
    (coming ??= fetch().then(
      (m) => {
        // What a held call asks on its way joins the end of the line.
        for (let fn = waiting.shift(); fn; fn = waiting.shift()) {
          try {
            fn(m)
          } catch (e) {
            console.error('a held call of a later module failed', e)
          }
        }
        here = m
        return m
      },
      (e) => {
        coming = null
        console.error('a later module did not load', e)
        throw e
      },
    ))
  const whenHere = (fn: (m: M) => void) => {
    if (here) fn(here)
    else waiting.push(fn)
  }
  const run = (fn: (m: M) => void) => {
    whenHere(fn)
    if (!here) load().catch(() => {})
  }
  const mod: Later<M> = { run, whenHere, load }
  laterModules.push(mod as Later<unknown>)
  return mod
}

/** `storeEvents` for a store in a later module. */
export function laterStoreEvents<M, S>(mod: Later<M>, use: (m: M) => S, methods: Record<string, HandlerOf<S>>): Record<string, EventHandler> {
  return Object.fromEntries(
    Object.entries(methods).map(([event, name]) => [event, (p: unknown) => mod.run((m) => (use(m)[name] as EventHandler)(p))]),
  )
}

/** Fetches every later module, one per task so that none holds a frame long. */
export async function loadLaterModules(): Promise<void> {
  for (const mod of laterModules) {
    await new Promise((r) => setTimeout(r))
    await mod.load().catch(() => {})
  }
}
