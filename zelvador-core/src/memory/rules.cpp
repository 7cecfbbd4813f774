/*
 * Turns user input into memory entries that are trimmed, bounded in length and screened for
 * credentials. Creation cleans each text first and screens the cleaned form, so the check sees
 * what would be stored. An id and times are given only once every check has passed. An edit runs
 * the same creation and then carries over what belongs to the existing entry, so both paths obey
 * the same rules.
 */
#include "memory/rules.hpp"

#include <algorithm>

#include "memory/tables.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::memory {

namespace {

constexpr std::size_t kTitleLimit = 120;
constexpr std::size_t kSummaryLimit = 600;
constexpr std::size_t kDetailsLimit = 4000;
constexpr std::size_t kTagLimit = 40;
constexpr std::size_t kMaxTags = 12;
constexpr std::string_view kCredentialMessage =
    "this text looks like it contains an API key or token; memory never stores credentials";

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Length of the run at `from` of ASCII letters, digits, "-", "_" and, when
// allowed, ".".
std::size_t run_length(std::string_view s, std::size_t from, bool with_dot) {
  // A start at the end of the text gives 0. From 0, "ab.c d" gives 4 with dots allowed and 2
  // without.
  std::size_t i = from;
  while (i < s.size() && (ascii_alnum(s[i]) || s[i] == '-' || s[i] == '_' || (with_dot && s[i] == '.'))) ++i;
  return i - from;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  // Only the bytes of A to Z change, so UTF-8 sequences stay intact and the length stays the same.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// The stored texts outside title, summary and details that are shown back:
// a key pasted there must be refused as well.
bool extras_look_like_secret(const MemoryEntry& m) {
  const auto any = [](const std::vector<std::string>& list) {
    return std::any_of(list.begin(), list.end(), [](const std::string& s) { return looks_like_secret(s); });
  };
  if (any(m.tags)) return true;
  // Reusable details are optional; without them the tags are the only extra text to check.
  if (!m.reusable) return false;
  const ReusableInfo& r = *m.reusable;
  return looks_like_secret(r.source_project_name) || looks_like_secret(r.engine) ||
         any(r.required_dependencies) || any(r.known_scripts) || looks_like_secret(r.compatibility);
}

}  // namespace

std::string clip_text(std::string_view text, std::size_t limit) {
  const std::string_view t = trim_white_space(text);
  if (char_count(t) <= limit) return std::string(t);
  // One character is left for the ellipsis: at limit 120, a text of 121 characters becomes 119
  // plus "…", again 120. The test for 0 keeps the unsigned subtraction from wrapping round.
  std::string out(first_chars(t, limit == 0 ? 0 : limit - 1));
  out += kEllipsis;
  return out;
}

std::vector<std::string> normalize_tags(std::span<const std::string> tags) {
  std::vector<std::string> out;
  for (const auto& tag : tags) {
    std::string_view t = trim_white_space(tag);
    while (t.starts_with('#')) t.remove_prefix(1);
    const std::string lowered = to_lower(t);
    // Cut before the duplicate test, so two tags that differ only after character 40 count as one.
    // Lower-casing comes earlier for the same reason: " ##UI ", "ui" and "#" together leave just
    // "ui".
    std::string cut(first_chars(lowered, kTagLimit));
    if (cut.empty() || std::find(out.begin(), out.end(), cut) != out.end()) continue;
    out.push_back(std::move(cut));
    // Counts the tags kept, so blank and repeated ones do not use up the limit.
    if (out.size() == kMaxTags) break;
  }
  return out;
}

bool looks_like_secret(std::string_view text) {
  // The markers and the key prefix are searched in lowered text, so their table entries match only
  // when written in lower case.
  const std::string low = ascii_lower(text);
  for (const std::string_view marker : tables::secret_markers) {
    const std::size_t at = low.find(marker);
    if (at == std::string::npos) continue;
    // The marker alone is not enough: a long enough run must follow it at once, so ordinary prose
    // that mentions such a word passes.
    if (run_length(low, at + marker.size(), true) >= tables::secret_marker_run) return true;
  }
  // Continues past each prefix whose run is too short, so a harmless early match does not hide a
  // later key. Dots end the run here, unlike after a marker.
  for (std::size_t at = low.find(tables::secret_key_prefix); at != std::string::npos;
       at = low.find(tables::secret_key_prefix, at + tables::secret_key_prefix.size())) {
    if (run_length(low, at + tables::secret_key_prefix.size(), false) >= tables::secret_key_run) return true;
  }
  return false;
}

Result<MemoryEntry> new_entry(MemoryInput input) {
  MemoryEntry m;
  m.title = clip_text(input.title, kTitleLimit);
  m.summary = clip_text(input.summary, kSummaryLimit);
  if (m.title.empty() || m.summary.empty()) return fail(CoreError::invalid("a memory needs a title and a summary"));
  if (input.scope == MemoryScope::Project && !input.project_id)
    return fail(CoreError::invalid("project memory needs a project"));
  if (input.details) {
    // Details that are blank after trimming are left unset rather than stored as an empty text.
    std::string details = clip_text(*input.details, kDetailsLimit);
    if (!details.empty()) m.details = std::move(details);
  }
  if (looks_like_secret(m.title) || looks_like_secret(m.summary) || (m.details && looks_like_secret(*m.details)))
    return fail(CoreError::invalid(std::string(kCredentialMessage)));
  m.tags = normalize_tags(input.tags);
  m.reusable = std::move(input.reusable);
  // Checked on the normalised tags, since those are what the entry keeps.
  if (extras_look_like_secret(m)) return fail(CoreError::invalid(std::string(kCredentialMessage)));

  m.id = util::new_uuid();
  m.scope = input.scope;
  m.category = input.category;
  // A user memory belongs to no project, so a project id given with it is dropped.
  if (input.scope != MemoryScope::User) m.project_id = std::move(input.project_id);
  m.source_type = input.source_type.value_or(MemorySourceType::User);
  m.source_reference = std::move(input.source_reference);
  m.created_at = util::now_rfc3339();
  m.updated_at = m.created_at;
  m.use_count = 0;
  m.confidence = 1.0f;
  m.user_pinned = input.user_pinned;
  m.user_created = true;
  m.auto_generated = false;
  m.eligible_for_ai_context = input.eligible_for_ai_context;
  m.archived = false;
  return m;
}

Result<void> apply_input(MemoryEntry& entry, MemoryInput input) {
  auto fresh = new_entry(std::move(input));
  if (!fresh) return fail(fresh.error());
  // The fields not carried over come from the new entry: the pinned flag and context eligibility
  // follow the input, and the source type falls back to User when the input names none.
  fresh->id = entry.id;
  fresh->created_at = entry.created_at;
  fresh->last_used_at = entry.last_used_at;
  fresh->use_count = entry.use_count;
  fresh->archived = entry.archived;
  fresh->updated_at = util::now_rfc3339();
  entry = std::move(*fresh);
  return {};
}

}  // namespace zelvador::memory
