// The SSH feature: saved connections and credentials, their view and events.
import { defineFeature } from '../../app/features'
import { featureRoute } from '../../app/routeTable'
import { VeskEvent as E } from '../../bridge/events.generated'
import { useSshStore } from './store'

export default defineFeature({
  id: 'ssh',
  routes: [featureRoute('ssh', () => import('./SshView.vue'))],
  events: () => {
    const ssh = useSshStore()
    return {
      [E.SshConnections]: ssh.onSshConnections,
      [E.SshConnectionSaved]: ssh.onSshConnectionSaved,
      [E.SshConnectionDeleted]: ssh.onSshConnectionDeleted,
      [E.SshConnected]: ssh.onSshConnected,
      [E.SshCredentials]: ssh.onSshCredentials,
      [E.SshCredentialSaved]: ssh.onSshCredentialSaved,
      [E.SshCredentialDeleted]: ssh.onSshCredentialDeleted,
      [E.SshError]: ssh.onSshError,
    }
  },
})
