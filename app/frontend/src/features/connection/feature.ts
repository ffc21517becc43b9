// The connection feature: the connect view and the liveness events.
import { defineFeature } from '../../app/features'
import { featureRoute } from '../../app/routeTable'
import { VeskEvent as E } from '../../bridge/events.generated'
import { toast } from '../../lib/toast'
import { useConnectionStore } from './store'

export default defineFeature({
  id: 'connection',
  routes: [featureRoute('connect', () => import('./ConnectView.vue'))],
  events: () => {
    const conn = useConnectionStore()
    return {
      [E.ConnectionStale]: (p) => conn.setStale(p.seconds),
      [E.ConnectionFresh]: () => conn.clearStale(),
      // What was asked went no further than a node that no longer leads.
      [E.Redirect]: (p) => {
        const to = String(p.leader_address ?? '')
        void conn.followLeader(to).then((went) => went && toast.warning(`The cluster's leader moved to ${to}: connected there. Try that again.`))
      },
    }
  },
})
