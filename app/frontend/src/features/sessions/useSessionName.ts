// A session's label as the workspace shows it, or the first 8 characters of
// its id, for views that name sessions.
import { useWorkspaceStore } from '../workspace/store'

export function useSessionName() {
  const ws = useWorkspaceStore()
  return { sessionName: (id: string) => ws.sessionLabelMap[id] || id.slice(0, 8) }
}
