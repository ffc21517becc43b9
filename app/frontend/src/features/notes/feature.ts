// The notes feature: the notes view and the vault's events.
import { defineFeature } from '../../app/features'
import { later, laterStoreEvents } from '../../app/later'
import { featureRoute } from '../../app/routeTable'
import { VeskEvent as E } from '../../bridge/events.generated'

const store = later(() => import('./store'))

export default defineFeature({
  id: 'notes',
  routes: [featureRoute('notes', () => import('./NotesView.vue'))],
  events: () => ({
    ...laterStoreEvents(store, (m) => m.useNotesStore(), {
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
    [E.NotesChanged]: () => store.run((m) => m.useNotesStore().onNotesChanged()),
  }),
})
