// The sessions feature: the session list and detail views, and the session
// events, all handled by the sessions store.
import { defineFeature } from '../../app/features'
import { featureRoute } from '../../app/routeTable'
import { VeskEvent as E } from '../../bridge/events.generated'
import { log } from '../../lib/diagnostics'
import { resyncSize } from '../../terminal/resize'
import { useSessionsStore } from './store'

const SCOPE = 'daemon-event'

export default defineFeature({
  id: 'sessions',
  routes: [
    featureRoute('sessions', () => import('./SessionListView.vue')),
    featureRoute('session-detail', () => import('./SessionDetailView.vue')),
  ],
  events: () => {
    const s = useSessionsStore()
    return {
      [E.Output]: s.handleOutput,
      [E.PtyResizeBoundary]: s.handlePtyResizeBoundary,
      [E.PtyResizeResult]: s.handlePtyResizeResult,
      [E.SessionUpdated]: s.handleSessionUpdated,
      [E.SessionCreated]: s.handleSessionCreated,
      [E.TerminalOpened]: s.handleSessionCreated,
      [E.SessionKilled]: s.handleSessionKilled,
      [E.AgentAuthRequired]: s.handleAgentAuthRequired,
      [E.AgentLoginPrompt]: s.handleAgentLoginPrompt,
      [E.AgentLoginCompleted]: s.handleAgentLoginCompleted,
      [E.SessionList]: s.handleSessionList,
      [E.SessionTagsUpdated]: s.handleSessionTagsUpdated,
      [E.SessionClaimed]: s.handleSessionClaimed,
      [E.SessionCompleted]: (p) => s.handleSessionCompleted(p.session_id, p.exit_code ?? null),
      [E.Attached]: (p) => {
        log.info(SCOPE, 'received attached event', { session_id: p.session_id })
        s.handleAttached(p)
        resyncSize(p.session_id)
      },
      [E.Detached]: (p) => {
        log.info(SCOPE, 'received detached event', { session_id: p.session_id })
        s.handleDetached()
      },
      [E.SessionHistory]: (p) => {
        log.debug(SCOPE, 'received session history event', { lines: p.lines?.length ?? 0, session_id: p.session_id })
        s.handleSessionHistory(p)
      },
      [E.SessionHistoryPage]: (p) => {
        log.debug(SCOPE, 'received session history page event', { lines: p.lines?.length ?? 0, session_id: p.session_id, stale: p.stale })
        s.handleSessionHistoryPage(p)
      },
      [E.ResyncRequired]: (p) => {
        log.debug(SCOPE, 'received resync-required event', { session_id: p.session_id, last_seq: p.last_seq })
        s.handleResyncRequired(p)
      },
    }
  },
})
