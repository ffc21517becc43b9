// The page-wide publish/subscribe bus (mitt's on, off and emit) that carries
// requests between components that do not hold each other; `on` also gives
// back the function that undoes it.
import mitt, { type Emitter, type Handler } from 'mitt'

export type { Handler }

export type PageEvents = {
  'open-new-session': { projectId?: string; workingDir?: string } | undefined
  'open-new-chat': { workspaceKind?: string; projectId?: string } | undefined
  'focus-search': undefined
  'agent-chat-action': unknown
  'chat-composer-action': unknown
  'design-preview-action': unknown
  'terminal-action': { sessionId: string; action: string }
  'open-in-editor': unknown
  // Between stores, so that the one below need not import the one above:
  // a connection attempt starts or the connection ends (the cluster's view
  // of the old one goes), a project was deleted (its sessions go).
  'connection-reset': { hard: boolean }
  'project-deleted': { projectId: string }
}

export class Bus<Events extends Record<string, unknown> = Record<string, any>> {
  private readonly emitter: Emitter<Events> = mitt<Events>()
  on<K extends keyof Events>(name: K, h: Handler<Events[K]>): () => void {
    this.emitter.on(name, h)
    return () => this.off(name, h)
  }
  off<K extends keyof Events>(name: K, h: Handler<Events[K]>) {
    this.emitter.off(name, h)
  }
  emit<K extends keyof Events>(name: K, payload?: Events[K]) {
    this.emitter.emit(name, payload as Events[K])
  }
  count(name: keyof Events): number {
    return this.emitter.all.get(name)?.length ?? 0
  }
}

export const pageBus = new Bus<PageEvents>()
