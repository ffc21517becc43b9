// The model-provider settings feature: the OpenRouter settings event.
import { defineFeature } from '../../app/features'
import { VeskEvent as E } from '../../bridge/events.generated'
import { useOpenRouterStore } from './store'

export default defineFeature({
  id: 'providers',
  events: () => ({ [E.OpenrouterSettings]: useOpenRouterStore().onSettings }),
})
