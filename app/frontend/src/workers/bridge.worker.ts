// The bridge worker: the development host's socket, read and parsed here
// (src/bridge/relay.ts).
import { startRelay, type FromRelay, type ToRelay } from '../bridge/relay'

const take = startRelay((url) => new WebSocket(url), (m: FromRelay) => self.postMessage(m))
self.addEventListener('message', (e: MessageEvent<ToRelay>) => take(e.data))
