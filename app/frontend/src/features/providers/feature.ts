// The model-provider settings feature: the OpenRouter settings event.
import { defineFeature } from '../../app/features'
import { later, laterStoreEvents } from '../../app/later'
import { VeskEvent as E } from '../../bridge/events.generated'

const store = later(() => import('./store'))

export default defineFeature({
  id: 'providers',
  events: () => laterStoreEvents(store, (m) => m.useOpenRouterStore(), { [E.OpenrouterSettings]: 'onSettings' }),
})
