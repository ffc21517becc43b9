// The notes feature: the notes view and the vault's events.
import { defineFeature } from '../../app/features'
import { featureRoute } from '../../app/routeTable'
import { VeskEvent as E } from '../../bridge/events.generated'
import { useNotesStore } from './store'

export default defineFeature({
  id: 'notes',
  routes: [featureRoute('notes', () => import('./NotesView.vue'))],
  events: () => {
    const notes = useNotesStore()
    return {
      [E.NoteList]: notes.onNoteList,
      [E.NoteContent]: notes.onNoteContent,
      [E.NoteBinary]: notes.onNoteBinary,
      [E.NoteSaved]: notes.onNoteSaved,
      [E.NoteWriteConflict]: notes.onNoteWriteConflict,
      [E.NoteActionResult]: notes.onNoteActionResult,
      [E.NoteSearchResults]: notes.onNoteSearchResults,
      [E.NoteError]: notes.onNoteError,
      [E.NotesChanged]: () => notes.onNotesChanged(),
      [E.NotesSettings]: notes.onNotesSettings,
      [E.NotesSettingsError]: notes.onNotesSettingsError,
      [E.NotesSyncResult]: notes.onNotesSyncResult,
      [E.NotesS3TestResult]: notes.onNotesS3TestResult,
    }
  },
})
