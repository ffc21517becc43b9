import { describe, expect, it, vi } from 'vitest'
import { featureEvents, features } from '../src/app/features'
import { mergeRoutes, routes } from '../src/app/router'
import { baseRoutes } from '../src/app/routeTable'

describe('features', () => {
  it('are found by their folder and take the place of the base routes they name', () => {
    expect(features.map((f) => f.id)).toEqual(expect.arrayContaining(['connection', 'sessions', 'workspace']))
    const byName = new Map(routes.map((r) => [r.name, r]))
    expect(routes.length).toBe(baseRoutes.length)
    for (const name of ['workspace', 'connect', 'sessions', 'session-detail'])
      expect(byName.get(name)!.component).not.toBe(baseRoutes.find((r) => r.name === name)!.component)
    expect(byName.get('workspace')!.meta).toEqual({ requiresWrite: true, title: 'Terminals' })
  })

  it('a route of a new name is added; one of a known name replaces it in place', () => {
    const view = () => Promise.resolve({})
    const merged = mergeRoutes(baseRoutes, [
      { path: '/notes', name: 'notes', component: view },
      { path: '/extra', name: 'extra', component: view },
    ])
    expect(merged.findIndex((r) => r.name === 'notes')).toBe(baseRoutes.findIndex((r) => r.name === 'notes'))
    expect(merged.find((r) => r.name === 'notes')!.component).toBe(view)
    expect(merged.at(-1)!.name).toBe('extra')
  })

  it('one event named by two features goes to the first and the second is reported', () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {})
    const first = () => {}
    const table = featureEvents(
      [{ id: 'a', events: () => ({ 'vesk:note-list': first }) }, { id: 'b', events: () => ({ 'vesk:note-list': () => {} }) }],
      { router: {} as any },
    )
    expect(table.get('vesk:note-list')).toBe(first)
    expect(error).toHaveBeenCalledOnce()
  })
})
