// The project file events and the store methods that take them, apart from
// the store so that the event hub's table names them without loading it.
import { VeskEvent } from '../../bridge/events.generated'

export const PROJECT_FILE_EVENTS = {
  [VeskEvent.ProjectFileList]: 'onList',
  [VeskEvent.ProjectFileContent]: 'onContent',
  [VeskEvent.ProjectFileBinary]: 'onBinary',
  [VeskEvent.ProjectFileError]: 'onError',
  [VeskEvent.ProjectFileSaved]: 'onSaved',
  [VeskEvent.ProjectFileWriteConflict]: 'onConflict',
  [VeskEvent.ProjectFsActionResult]: 'onActionResult',
  [VeskEvent.ProjectFsActionError]: 'onActionError',
  [VeskEvent.ProjectFilesChanged]: 'onChanged',
} as const
