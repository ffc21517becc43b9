// A wait for a daemon's answer ends when the connection it was asked on goes
// (lost, closed, or given up for a new attempt): that answer cannot come any
// more, and waiting out the wait's own limit would only hide why.
import { pageBus } from './bus'

export interface ConnectionLossWatch {
  readonly lost: boolean
  stop(): void
}

export function watchConnectionLoss(): ConnectionLossWatch {
  let lost = false
  const stop = pageBus.on('connection-reset', () => {
    lost = true
  })
  return {
    get lost() {
      return lost
    },
    stop,
  }
}
