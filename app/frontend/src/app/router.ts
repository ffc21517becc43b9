// The route table: every view is loaded on demand; `requiresWrite` is read
// only by the connect gate.
import { START_LOCATION, createRouter, createWebHistory, type RouteRecordRaw, type Router } from 'vue-router'
import { afterFirstFrame } from '../lib/firstFrame'
import { features } from './features'
import { baseRoutes } from './routeTable'

export const CHUNK_RELOAD_KEY = 'vesk:chunk-reload-at'
export const CHUNK_RELOAD_GAP_MS = 10_000
const CHUNK_ERROR_RE = /Failed to fetch dynamically imported module|error loading dynamically imported module|Importing a module script failed/i

export function mergeRoutes(base: RouteRecordRaw[], extra: RouteRecordRaw[]): RouteRecordRaw[] {
  const byName = new Map(extra.filter((r) => r.name).map((r) => [r.name, r]))
  const out = base.map((r) => (r.name && byName.has(r.name) ? byName.get(r.name)! : r))
  for (const r of extra) if (!r.name || !base.some((b) => b.name === r.name)) out.push(r)
  return out
}

export const routes: RouteRecordRaw[] = mergeRoutes(baseRoutes, features.flatMap((f) => f.routes ?? []))

/** A view whose module failed to load: one full page load per 10 s at most. */
export function recoverFromChunkError(error: unknown, fullPath: string, now = Date.now(), load = (p: string) => window.location.assign(p)): boolean {
  const message = error instanceof Error ? error.message : String(error)
  if (!CHUNK_ERROR_RE.test(message)) return false
  const last = Number(sessionStorage.getItem(CHUNK_RELOAD_KEY) ?? '0')
  if (Number.isFinite(last) && now - last < CHUNK_RELOAD_GAP_MS) return false
  sessionStorage.setItem(CHUNK_RELOAD_KEY, String(now))
  load(fullPath)
  return true
}

export function createAppRouter(): Router {
  const router = createRouter({ history: createWebHistory('/'), routes })
  // The first route's view (the workspace, with the terminal module under
  // it) is fetched once the first screen is drawn: nothing of it is on that
  // frame, and its chunks' compile would hold back the main script and the
  // first mount. The connect it waits for starts meanwhile.
  const firstFrame = new Promise<void>((resolve) => afterFirstFrame(resolve))
  router.beforeEach((_to, from) => (from === START_LOCATION ? firstFrame.then(() => true) : true))
  router.onError((error, to) => {
    recoverFromChunkError(error, to.fullPath)
  })
  return router
}
