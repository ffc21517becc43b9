// The settings feature: the settings page with its tabs, the logs page, and
// the update stores (the app's own update from the connected daemon or a
// manifest, and the update source shared with the cluster).
import { defineFeature } from '../../app/features'
import { later, laterStoreEvents } from '../../app/later'
import { featureRoute } from '../../app/routeTable'
import { VeskEvent as E } from '../../bridge/events.generated'

const updates = later(() => import('./updates'))
const logs = later(() => import('./logsStore'))

export default defineFeature({
  id: 'settings',
  routes: [
    featureRoute('settings', () => import('./SettingsView.vue')),
    featureRoute('logs', () => import('./LogsView.vue')),
  ],
  events: () => ({
    ...laterStoreEvents(updates, (m) => m.useUpdateStore(), {
      [E.ClientArtifactList]: 'onArtifactList',
      [E.ClientArtifact]: 'onArtifact',
      [E.ClientArtifactProgress]: 'onProgress',
      [E.RemoteUpdateProgress]: 'onProgress',
      [E.ClientArtifactError]: 'onArtifactError',
    }),
    ...laterStoreEvents(updates, (m) => m.useRemoteUpdateStore(), { [E.RemoteUpdateSettings]: 'onSettings', [E.RemoteUpdateAvailable]: 'onAvailable' }),
    ...laterStoreEvents(logs, (m) => m.useLogsStore(), { [E.DaemonLog]: 'handleDaemonLog' }),
  }),
  onConnected: () => updates.run((m) => m.followConnection()),
  setup: () => {
    let stop: (() => void) | undefined
    updates.whenHere((m) => (stop = m.startUpdateChecks()))
    return () => updates.whenHere(() => stop?.())
  },
})
