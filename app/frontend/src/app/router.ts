// The route table: every view is loaded on demand; `requiresWrite` is read
// only by the connect gate.
import { createRouter, createWebHistory, type RouteRecordRaw, type Router } from 'vue-router'

export const CHUNK_RELOAD_KEY = 'vesk:chunk-reload-at'
export const CHUNK_RELOAD_GAP_MS = 10_000
const CHUNK_ERROR_RE = /Failed to fetch dynamically imported module|error loading dynamically imported module|Importing a module script failed/i

const placeholder = () => import('../views/PlaceholderView.vue')
const page = (path: string, name: string, requiresWrite: boolean, title: string, component: RouteRecordRaw['component'] = placeholder): RouteRecordRaw =>
  ({ path, name, component, meta: { requiresWrite, title } }) as RouteRecordRaw

export const routes: RouteRecordRaw[] = [
  { path: '/', redirect: '/workspace' },
  page('/workspace', 'workspace', true, 'Terminals', () => import('../views/WorkspaceView.vue')),
  page('/connect', 'connect', false, 'Connection', () => import('../views/ConnectView.vue')),
  page('/sessions', 'sessions', true, 'Sessions', () => import('../views/SessionListView.vue')),
  page('/sessions/:id', 'session-detail', true, 'Session', () => import('../views/SessionDetailView.vue')),
  page('/chats', 'chats', true, 'Chats'),
  page('/projects', 'projects', true, 'Projects'),
  page('/files', 'files', true, 'Files'),
  page('/ssh', 'ssh', true, 'SSH'),
  page('/notes', 'notes', false, 'Notes'),
  page('/agent-docs', 'agent-docs', true, 'Agent Docs'),
  page('/tasks', 'tasks', true, 'Tasks'),
  page('/teams', 'teams', true, 'Teams'),
  page('/teams/:id', 'team-detail', true, 'Team'),
  page('/cluster', 'cluster', false, 'Cluster'),
  page('/settings', 'settings', false, 'Settings', () => import('../views/SettingsView.vue')),
  page('/logs', 'logs', false, 'Logs'),
]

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
  router.onError((error, to) => {
    recoverFromChunkError(error, to.fullPath)
  })
  return router
}
