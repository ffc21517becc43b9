// The app events the teams store keeps, for the event hub's table.
import { VeskEvent } from '../../bridge/events.generated'
import type { EventHandler } from '../../app/features'
import { later, laterStoreEvents } from '../../app/later'

/** The teams store's module, fetched after the first screen (see `later`). */
export const teamsModule = later(() => import('./teams'))

export function teamEventRoutes(): [string, EventHandler][] {
  return Object.entries(laterStoreEvents(teamsModule, (m) => m.useTeamsStore(), {
    [VeskEvent.TeamList]: 'onTeamList',
    [VeskEvent.TeamCreated]: 'onTeamCreated',
    [VeskEvent.WorkerSpawned]: 'onWorkerSpawned',
    [VeskEvent.TeamUpdated]: 'onTeamUpdated',
    [VeskEvent.TeamDeleted]: 'onTeamDeleted',
    [VeskEvent.TeamWorkerResultReceived]: 'onWorkerResultReceived',
    [VeskEvent.TeamMessage]: 'onTeamMessage',
    [VeskEvent.TeamMessageHistory]: 'onTeamMessageHistory',
    [VeskEvent.AgentModelList]: 'onAgentModelList',
    [VeskEvent.TeamMergeResult]: 'onTeamMergeResult',
  }))
}
