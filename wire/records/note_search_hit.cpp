// Field table of the note search hit.

#include "wire/records/note_search_hit.hpp"

#include "wire/engine.hpp"

using namespace vesk::wire;

VESK_WIRE_DESCRIBE(NoteSearchHit, "NoteSearchHit",
                   field<&NoteSearchHit::path>("path"),
                   field<&NoteSearchHit::line>("line"),
                   field<&NoteSearchHit::column>("column"),
                   field<&NoteSearchHit::line_text>("line_text"),
                   field<&NoteSearchHit::before>("before"),
                   field<&NoteSearchHit::after>("after"));

VESK_WIRE_DEFINE(vesk::wire::NoteSearchHit);
