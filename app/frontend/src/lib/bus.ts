// A small publish/subscribe bus (on, off, emit), and the page-wide one that
// carries requests between components that do not hold each other.
export type Handler<T = any> = (payload: T) => void

export class Bus<Events extends Record<string, unknown> = Record<string, any>> {
  private map = new Map<keyof Events, Set<Handler>>()
  on<K extends keyof Events>(name: K, h: Handler<Events[K]>): () => void {
    let set = this.map.get(name)
    if (!set) this.map.set(name, (set = new Set()))
    set.add(h)
    return () => this.off(name, h)
  }
  off<K extends keyof Events>(name: K, h: Handler<Events[K]>) {
    this.map.get(name)?.delete(h)
  }
  emit<K extends keyof Events>(name: K, payload?: Events[K]) {
    const set = this.map.get(name)
    if (!set) return
    for (const h of [...set]) h(payload as Events[K])
  }
  count(name: keyof Events): number {
    return this.map.get(name)?.size ?? 0
  }
}

export type PageEvents = {
  'open-new-session': { projectId?: string; workingDir?: string } | undefined
  'open-new-chat': { workspaceKind?: string; projectId?: string } | undefined
  'focus-search': undefined
  'agent-chat-action': unknown
  'chat-composer-action': unknown
  'design-preview-action': unknown
  'terminal-action': { sessionId: string; action: string }
  'open-in-editor': unknown
}

export const pageBus = new Bus<PageEvents>()
