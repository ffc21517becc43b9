// What the settings feature runs beside the event hub: the app's own update
// checks (from the connected daemon or a manifest) and the update source
// shared with the cluster, started with the hub and followed per connection.
import { useConnectionStore } from '../connection/store'
import { useRemoteUpdateStore } from './remoteUpdateStore'
import { useUpdateStore } from './updateStore'

export { useRemoteUpdateStore, useUpdateStore }

/** Starts the checks; what it returns stops them. */
export function startUpdateChecks(): () => void {
  const update = useUpdateStore()
  const remote = useRemoteUpdateStore()
  void update.init().then(() => {
    if (!useConnectionStore().isConnected) remote.startClientPoll(update.currentVersion)
  })
  return () => {
    update.stopAutoCheck()
    remote.stopClientPoll()
  }
}

/** A connection was made: the daemon is the update source when it can be. */
export function followConnection() {
  const update = useUpdateStore()
  const remote = useRemoteUpdateStore()
  update.startAutoCheck()
  if (remote.daemonSupportsRemoteUpdate(useConnectionStore().daemonVersion)) {
    remote.stopClientPoll()
    void remote.syncFromDaemon()
  } else remote.startClientPoll(update.currentVersion)
}
