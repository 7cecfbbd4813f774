// How a note is made and changed from a NoteInput. Pure apart from the clock
// and the id source; nothing is stored.
#pragma once

#include "error.hpp"
#include "memory/records.hpp"

namespace zelvador::memory {

// A new note: title clipped to 120 (`Invalid` "a note needs a title" when
// empty), body to 20,000, tags normalised, not archived, both times now.
Result<Note> new_note(NoteInput input);
// Replaces the note's content by one made from `input` as new_note makes it,
// keeping its id, project, creation time and archived flag; the links are
// replaced whole. The errors of new_note, the note untouched then.
Result<void> update_note(Note& note, NoteInput input);

}  // namespace zelvador::memory
