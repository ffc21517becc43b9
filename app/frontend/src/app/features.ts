// The page's features, each in its own folder under src/features/. A feature
// describes what it adds to the frame in one file, `feature.ts`, found here
// by its path: its routes, the app events its stores handle, what it clears
// when the connection drops, trees in the navigation column and palette
// commands. Adding a feature therefore edits none of the frame's files.
import type { Component } from 'vue'
import type { RouteRecordRaw, Router } from 'vue-router'
import type { PaletteCommand } from '../lib/palette'

export type EventHandler = (payload: any) => void

export interface FeatureContext {
  router: Router
}

export interface Feature {
  /** The feature's folder name. */
  id: string
  /** Routes; one named like a route of the base table replaces it. */
  routes?: RouteRecordRaw[]
  /** App event (`vesk:…`) → the store operation that takes its payload. */
  events?: (ctx: FeatureContext) => Record<string, EventHandler>
  /** Runs each time a connection is made, after the sessions are asked for. */
  onConnected?: () => void
  /** Runs on `vesk:disconnected`, after the sessions store, before the connection store. */
  onDisconnected?: () => void
  /** Navigation column: a main-menu item id → the tree shown in its place. */
  navTrees?: Record<string, Component>
  /**
   * The workspace's right sidebar (files, git changes, run commands): the
   * view draws the column, resizable and foldable, around this component.
   */
  workspaceSidebar?: Component
  /** Always-present palette commands, listed after the built-in ones. */
  commands?: (ctx: FeatureContext) => PaletteCommand[]
  /** Runs once when the hub starts; what it returns runs when the hub stops. */
  setup?: (ctx: FeatureContext) => (() => void) | void
}

export function defineFeature(f: Feature): Feature {
  return f
}

/** The names of a store's members that take one event's payload. */
export type HandlerOf<S> = { [K in keyof S]: S[K] extends EventHandler ? K : never }[keyof S]

/**
 * Event → the method of a store that takes it. The store is looked up when
 * its first event comes, not when the hub starts: a feature no event has
 * reached yet costs the first screen nothing. No event is lost for it: the
 * host holds them all until the hub has listened to every one.
 */
export function storeEvents<S>(use: () => S, methods: Record<string, HandlerOf<S>>): Record<string, EventHandler> {
  return Object.fromEntries(Object.entries(methods).map(([event, m]) => [event, (p: unknown) => (use()[m] as EventHandler)(p)]))
}

const found = import.meta.glob<{ default: Feature }>('../features/*/feature.ts', { eager: true })

/** Every feature, in the order of their folder names. */
export const features: Feature[] = Object.keys(found)
  .sort()
  .map((k) => found[k].default)
  .filter(Boolean)

/** Merges the features' event tables; a second handler of one event is a fault. */
export function featureEvents(list: Feature[], ctx: FeatureContext): Map<string, EventHandler> {
  const out = new Map<string, EventHandler>()
  for (const f of list)
    for (const [event, fn] of Object.entries(f.events?.(ctx) ?? {})) {
      if (out.has(event)) console.error(`feature ${f.id}: ${event} is already handled by another feature`)
      else out.set(event, fn)
    }
  return out
}

export function workspaceSidebar(): Component | null {
  return features.find((f) => f.workspaceSidebar)?.workspaceSidebar ?? null
}

export function navTree(itemId: string): Component | null {
  for (const f of features) if (f.navTrees?.[itemId]) return f.navTrees[itemId]
  return null
}
