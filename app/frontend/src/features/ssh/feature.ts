// The SSH feature: saved connections and credentials, their view and events.
import { defineFeature } from '../../app/features'
import { later, laterStoreEvents } from '../../app/later'
import { featureRoute } from '../../app/routeTable'
import { VeskEvent as E } from '../../bridge/events.generated'

const store = later(() => import('./store'))

export default defineFeature({
  id: 'ssh',
  routes: [featureRoute('ssh', () => import('./SshView.vue'))],
  events: () => laterStoreEvents(store, (m) => m.useSshStore(), {
    [E.SshConnections]: 'onSshConnections',
    [E.SshConnectionSaved]: 'onSshConnectionSaved',
    [E.SshConnectionDeleted]: 'onSshConnectionDeleted',
    [E.SshConnected]: 'onSshConnected',
    [E.SshCredentials]: 'onSshCredentials',
    [E.SshCredentialSaved]: 'onSshCredentialSaved',
    [E.SshCredentialDeleted]: 'onSshCredentialDeleted',
    [E.SshError]: 'onSshError',
  }),
})
