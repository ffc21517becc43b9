// The app events the teams store keeps, for the event hub's table.
import { VeskEvent } from '../../bridge/events.generated'
import { useTeamsStore } from './teams'

export function teamEventRoutes(): [string, (payload: any) => void][] {
  const teams = useTeamsStore()
  return [
    [VeskEvent.TeamList, teams.onTeamList],
    [VeskEvent.TeamCreated, teams.onTeamCreated],
    [VeskEvent.WorkerSpawned, teams.onWorkerSpawned],
    [VeskEvent.TeamUpdated, teams.onTeamUpdated],
    [VeskEvent.TeamDeleted, teams.onTeamDeleted],
    [VeskEvent.TeamWorkerResultReceived, teams.onWorkerResultReceived],
    [VeskEvent.TeamMessage, teams.onTeamMessage],
    [VeskEvent.TeamMessageHistory, teams.onTeamMessageHistory],
    [VeskEvent.AgentModelList, teams.onAgentModelList],
    [VeskEvent.TeamMergeResult, teams.onTeamMergeResult],
  ]
}
