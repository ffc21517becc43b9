// The git feature: the git store's events and what a lost connection ends
// (its panel sits in the workspace).
import { defineFeature } from '../../app/features'
import { useGitStore } from './git'

export default defineFeature({
  id: 'git',
  events: () => Object.fromEntries(useGitStore().routes),
  onDisconnected: () => useGitStore().handleDisconnected(),
})
