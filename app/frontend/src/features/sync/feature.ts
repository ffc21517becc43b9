// Cloud sync of profiles and settings: the store, the card on the settings
// page's Account tab, and the watcher of the account session (started with
// the event hub, which hands it the session's changes).
import { defineFeature } from '../../app/features'
import { ACCOUNT_SESSION_EVENT } from './accountClient'
import { onAccountSessionChanged, startSyncWatcher } from './watcher'

export default defineFeature({
  id: 'sync',
  events: () => ({ [ACCOUNT_SESSION_EVENT]: onAccountSessionChanged }),
  setup: ({ router }) => startSyncWatcher(router),
})
