// The notes feature: the notes view and the vault's events.
import { defineFeature, storeEvents } from '../../app/features'
import { featureRoute } from '../../app/routeTable'
import { VeskEvent as E } from '../../bridge/events.generated'
import { useNotesStore } from './store'

export default defineFeature({
  id: 'notes',
  routes: [featureRoute('notes', () => import('./NotesView.vue'))],
  events: () => ({
    ...storeEvents(useNotesStore, {
      [E.NoteList]: 'onNoteList',
      [E.NoteContent]: 'onNoteContent',
      [E.NoteBinary]: 'onNoteBinary',
      [E.NoteSaved]: 'onNoteSaved',
      [E.NoteWriteConflict]: 'onNoteWriteConflict',
      [E.NoteActionResult]: 'onNoteActionResult',
      [E.NoteSearchResults]: 'onNoteSearchResults',
      [E.NoteError]: 'onNoteError',
      [E.NotesSettings]: 'onNotesSettings',
      [E.NotesSettingsError]: 'onNotesSettingsError',
      [E.NotesSyncResult]: 'onNotesSyncResult',
      [E.NotesS3TestResult]: 'onNotesS3TestResult',
    }),
    [E.NotesChanged]: () => useNotesStore().onNotesChanged(),
  }),
})
