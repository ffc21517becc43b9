// The SSH feature: saved connections and credentials, their view and events.
import { defineFeature, storeEvents } from '../../app/features'
import { featureRoute } from '../../app/routeTable'
import { VeskEvent as E } from '../../bridge/events.generated'
import { useSshStore } from './store'

export default defineFeature({
  id: 'ssh',
  routes: [featureRoute('ssh', () => import('./SshView.vue'))],
  events: () => storeEvents(useSshStore, {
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
