// Cloud sync of profiles and settings: the store, the card on the settings
// page's Account tab, and the watcher of the account session (started with
// the event hub, which hands it the session's changes).
import { defineFeature } from '../../app/features'
import { later } from '../../app/later'
import { ACCOUNT_SESSION_EVENT } from './accountClient'

const watcher = later(() => import('./watcher'))

export default defineFeature({
  id: 'sync',
  events: () => ({ [ACCOUNT_SESSION_EVENT]: (p) => watcher.run((m) => m.onAccountSessionChanged(p)) }),
  setup: ({ router }) => {
    let stop: (() => void) | undefined
    watcher.whenHere((m) => (stop = m.startSyncWatcher(router)))
    return () => watcher.whenHere(() => stop?.())
  },
})
