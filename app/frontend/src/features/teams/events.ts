// The app events the teams store keeps, for the event hub's table.
import { VeskEvent } from '../../bridge/events.generated'
import { storeEvents } from '../../app/features'
import { useTeamsStore } from './teams'

// The store is looked up when an event comes (see storeEvents in app/features.ts).
export function teamEventRoutes(): [string, (payload: any) => void][] {
  return Object.entries(storeEvents(useTeamsStore, {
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
