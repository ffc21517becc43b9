// The settings feature: the settings page with its tabs, the logs page, and
// the update stores (the app's own update from the connected daemon or a
// manifest, and the update source shared with the cluster).
import { defineFeature, storeEvents } from '../../app/features'
import { featureRoute } from '../../app/routeTable'
import { VeskEvent as E } from '../../bridge/events.generated'
import { useConnectionStore } from '../connection/store'
import { useLogsStore } from './logsStore'
import { useRemoteUpdateStore } from './remoteUpdateStore'
import { useUpdateStore } from './updateStore'

export default defineFeature({
  id: 'settings',
  routes: [
    featureRoute('settings', () => import('./SettingsView.vue')),
    featureRoute('logs', () => import('./LogsView.vue')),
  ],
  events: () => ({
    ...storeEvents(useUpdateStore, {
      [E.ClientArtifactList]: 'onArtifactList',
      [E.ClientArtifact]: 'onArtifact',
      [E.ClientArtifactProgress]: 'onProgress',
      [E.RemoteUpdateProgress]: 'onProgress',
      [E.ClientArtifactError]: 'onArtifactError',
    }),
    ...storeEvents(useRemoteUpdateStore, { [E.RemoteUpdateSettings]: 'onSettings', [E.RemoteUpdateAvailable]: 'onAvailable' }),
    ...storeEvents(useLogsStore, { [E.DaemonLog]: 'handleDaemonLog' }),
  }),
  onConnected: () => {
    const update = useUpdateStore()
    const remote = useRemoteUpdateStore()
    update.startAutoCheck()
    if (remote.daemonSupportsRemoteUpdate(useConnectionStore().daemonVersion)) {
      remote.stopClientPoll()
      void remote.syncFromDaemon()
    } else remote.startClientPoll(update.currentVersion)
  },
  setup: () => {
    const update = useUpdateStore()
    const remote = useRemoteUpdateStore()
    void update.init().then(() => {
      if (!useConnectionStore().isConnected) remote.startClientPoll(update.currentVersion)
    })
    return () => {
      update.stopAutoCheck()
      remote.stopClientPoll()
    }
  },
})
