// The git feature: the git store's events and what a lost connection ends
// (its panel sits in the workspace).
import { defineFeature, storeEvents } from '../../app/features'
import { GIT_EVENTS, useGitStore } from './git'

export default defineFeature({
  id: 'git',
  events: () => storeEvents(useGitStore, GIT_EVENTS),
  onDisconnected: () => useGitStore().handleDisconnected(),
})
