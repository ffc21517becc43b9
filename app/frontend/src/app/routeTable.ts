// The page's routes by name, each with its path, title and whether the
// connect gate covers it. Features supply the views (their `feature.ts`).
import type { RouteRecordRaw } from 'vue-router'

// The view is the feature's; until one is merged in the record has none.
const page = (path: string, name: string, requiresWrite: boolean, title: string): RouteRecordRaw =>
  ({ path, name, meta: { requiresWrite, title } }) as unknown as RouteRecordRaw

// Every route of the page, by name, without its view: a feature's own route
// of the same name (its `feature.ts`) takes its place here.
export const baseRoutes: RouteRecordRaw[] = [
  { path: '/', redirect: '/workspace' },
  page('/workspace', 'workspace', true, 'Terminals'),
  page('/connect', 'connect', false, 'Connection'),
  page('/sessions', 'sessions', true, 'Sessions'),
  page('/sessions/:id', 'session-detail', true, 'Session'),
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
  page('/settings', 'settings', false, 'Settings'),
  page('/logs', 'logs', false, 'Logs'),
]

/** A feature's route: the base route's path, title and gate, its own view. */
export function featureRoute(name: string, component: RouteRecordRaw['component'], extra: Partial<RouteRecordRaw> = {}): RouteRecordRaw {
  const base = baseRoutes.find((r) => r.name === name)
  if (!base) throw new Error(`no route named ${name}`)
  return { ...base, component, ...extra } as RouteRecordRaw
}

