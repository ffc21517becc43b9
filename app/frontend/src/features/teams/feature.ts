// The teams feature: the team list and detail views and the team events.
import { defineFeature } from '../../app/features'
import { later } from '../../app/later'
import { featureRoute } from '../../app/routeTable'
import { VeskEvent as E } from '../../bridge/events.generated'
import { teamEventRoutes, teamsModule } from './events'

const models = later(() => import('../agents/models'))

export default defineFeature({
  id: 'teams',
  routes: [
    featureRoute('teams', () => import('./TeamsView.vue')),
    featureRoute('team-detail', () => import('./TeamDetailView.vue')),
  ],
  events: () => {
    const rows = Object.fromEntries(teamEventRoutes())
    // The model list serves the team dialogs and the chats' model pickers alike.
    const teams = rows[E.AgentModelList]
    rows[E.AgentModelList] = (p) => {
      teams(p)
      models.run((m) => m.useAgentModelsStore().handleAgentModelList(p))
    }
    return rows
  },
  onConnected: () => teamsModule.run((m) => m.useTeamsStore().refreshTeams()),
})
