// A stand-in app core for store tests: records every command and answers
// from a table of handlers; events are delivered through the real bridge.
import { setActivePinia, createPinia } from 'pinia'
import { deliverForTests, setTransportForTests } from '../src/bridge'

export type Handler = (args: Record<string, any>) => unknown

export function fakeCore(handlers: Record<string, Handler> = {}) {
  const calls: { cmd: string; args: Record<string, any> }[] = []
  setTransportForTests({
    kind: 'devhost',
    async call(cmd, args) {
      calls.push({ cmd, args })
      const h = handlers[cmd]
      if (!h) return null
      return await h(args)
    },
  })
  return {
    calls,
    handlers,
    named: (cmd: string) => calls.filter((c) => c.cmd === cmd),
    emit: (event: string, payload: unknown) => deliverForTests([{ event, payload }]),
  }
}

export function freshPinia() {
  localStorage.clear()
  sessionStorage.clear()
  setActivePinia(createPinia())
}

export const flush = () => new Promise((r) => setTimeout(r, 0))
