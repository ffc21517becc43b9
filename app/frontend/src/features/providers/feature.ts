// The model-provider settings feature: the OpenRouter settings event.
import { defineFeature, storeEvents } from '../../app/features'
import { VeskEvent as E } from '../../bridge/events.generated'
import { useOpenRouterStore } from './store'

export default defineFeature({
  id: 'providers',
  events: () => storeEvents(useOpenRouterStore, { [E.OpenrouterSettings]: 'onSettings' }),
})
