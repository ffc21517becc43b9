// The git events and the store methods that take them, apart from the store
// so that the event hub's table names them without loading it.
import { VeskEvent } from '../../bridge/events.generated'

export const GIT_EVENTS = {
  [VeskEvent.GitStatus]: 'onStatus',
  [VeskEvent.GitDiff]: 'onDiff',
  [VeskEvent.GitError]: 'onError',
  [VeskEvent.GitActionResult]: 'onActionResult',
  [VeskEvent.GitActionError]: 'onActionError',
} as const
