// The git feature: the git store's events and what a lost connection ends
// (its panel sits in the workspace).
import { defineFeature } from '../../app/features'
import { later, laterStoreEvents } from '../../app/later'
import { GIT_EVENTS } from './events'

const store = later(() => import('./git'))

export default defineFeature({
  id: 'git',
  events: () => laterStoreEvents(store, (m) => m.useGitStore(), GIT_EVENTS),
  onDisconnected: () => store.run((m) => m.useGitStore().handleDisconnected()),
})
