/*
 * Builds notes from user input and edits a note by building a whole replacement first, so an edit
 * passes the same clipping and title check as a new note.
 */
#include "memory/notebook.hpp"

#include "memory/rules.hpp"
#include "util.hpp"

namespace zelvador::memory {

namespace {
constexpr std::size_t kNoteTitleLimit = 120;
constexpr std::size_t kNoteBodyLimit = 20000;
}  // namespace

Result<Note> new_note(NoteInput input) {
  Note n;
  n.title = clip_text(input.title, kNoteTitleLimit);
  // Tested after clipping, which trims, so a title of white space alone is refused too.
  if (n.title.empty()) return fail(CoreError::invalid("a note needs a title"));
  n.created_at = util::now_rfc3339();
  n.updated_at = n.created_at;
  n.id = util::new_uuid();
  n.body = clip_text(input.body, kNoteBodyLimit);
  n.tags = normalize_tags(input.tags);
  n.project_id = std::move(input.project_id);
  n.section = input.section;
  n.pinned = input.pinned;
  n.archived = false;
  n.links = std::move(input.links);
  return n;
}

Result<void> update_note(Note& note, NoteInput input) {
  auto fresh = new_note(std::move(input));
  if (!fresh) return fail(fresh.error());
  fresh->id = note.id;
  // A project id in the input is dropped here, so an edit cannot move a note to another project.
  fresh->project_id = note.project_id;
  fresh->created_at = note.created_at;
  fresh->archived = note.archived;
  fresh->updated_at = util::now_rfc3339();
  note = std::move(*fresh);
  return {};
}

}  // namespace zelvador::memory
