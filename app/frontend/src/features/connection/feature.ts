// The connection feature: the connect view and the liveness events.
import { defineFeature } from '../../app/features'
import { featureRoute } from '../../app/routeTable'
import { VeskEvent as E } from '../../bridge/events.generated'
import { useConnectionStore } from './store'

export default defineFeature({
  id: 'connection',
  routes: [featureRoute('connect', () => import('./ConnectView.vue'))],
  events: () => {
    const conn = useConnectionStore()
    return {
      [E.ConnectionStale]: (p) => conn.setStale(p.seconds),
      [E.ConnectionFresh]: () => conn.clearStale(),
    }
  },
})
