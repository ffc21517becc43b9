// The git feature: the git store's events (its panel sits in the workspace).
import { defineFeature } from '../../app/features'
import { useGitStore } from './git'

export default defineFeature({
  id: 'git',
  events: () => Object.fromEntries(useGitStore().routes),
})
