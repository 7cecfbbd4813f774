// The reader of the update status the web UI sends: one object tagged by
// "state", the variant's fields beside the tag.
#include <array>

#include "production/update.hpp"

namespace zelvador::production {

namespace {

using Kind = UpdateState::Kind;

// The order must match UpdateState::Kind, because read_tree casts the index found here to a Kind
// and the writers index with the kind. "downloading" sits at 4 and so becomes Kind::Downloading. A
// new state needs the same position in the enum, here and in kUpdateVariantNames.
constexpr std::array<std::string_view, 9> kUpdateStateTags = {
    "idle", "checking", "up_to_date", "update_available", "downloading", "verifying", "ready_to_install",
    "installing", "error"};

// The expecting texts name the variant: "struct variant UpdateState::Verifying".
constexpr std::array<std::string_view, 9> kUpdateVariantNames = {
    "variant UpdateState::Idle",           "variant UpdateState::Checking",
    "variant UpdateState::UpToDate",       "variant UpdateState::UpdateAvailable",
    "variant UpdateState::Downloading",    "variant UpdateState::Verifying",
    "variant UpdateState::ReadyToInstall", "variant UpdateState::Installing",
    "variant UpdateState::Error"};

// K is not used by the field itself. It gives Verifying, ReadyToInstall and Installing a type
// each, so that codec_record can attach a different variant name to the same single field.
template <Kind K>
struct UpdateVersionFields {
  SemVer version;
};
template <Kind K>
constexpr auto codec_record(codec::Of<UpdateVersionFields<K>>) {
  using namespace codec;
  using F = UpdateVersionFields<K>;
  return record<F>(kUpdateVariantNames[static_cast<std::size_t>(K)], required<&F::version>("version"));
}

struct UpdateAvailableFields {
  SemVer version;
  std::optional<std::string> notes_url;
};
constexpr auto codec_record(codec::Of<UpdateAvailableFields>) {
  using namespace codec;
  using F = UpdateAvailableFields;
  // This struct serves one state, so the index is fixed: 3 is Kind::UpdateAvailable. It has to
  // move with the arrays if the states are reordered.
  return record<F>(kUpdateVariantNames[3], required<&F::version>("version"), optional<&F::notes_url>("notesUrl"));
}

struct UpdateDownloadingFields {
  SemVer version;
  std::optional<std::uint8_t> percent;
};
constexpr auto codec_record(codec::Of<UpdateDownloadingFields>) {
  using namespace codec;
  using F = UpdateDownloadingFields;
  return record<F>(kUpdateVariantNames[4], required<&F::version>("version"), optional<&F::percent>("percent"));
}

struct UpdateErrorFields {
  std::string message;
  bool current_version_intact = false;
};
constexpr auto codec_record(codec::Of<UpdateErrorFields>) {
  using namespace codec;
  using F = UpdateErrorFields;
  return record<F>(kUpdateVariantNames[8], required<&F::message>("message"),
                   required<&F::current_version_intact>("currentVersionIntact"));
}

// Reads a variant's fields from the whole tagged object, so the record reader also meets the
// "state" key. On failure only err is set and out keeps its value.
template <class F>
bool read_fields(const nlohmann::json& v, F& out, std::string& err) {
  auto read = codec::read_value<F>(v);
  if (!read) {
    err = read.error().message;
    return false;
  }
  out = std::move(*read);
  return true;
}

// K only selects the variant name used in error texts; the value read is the same for the three
// states that call this.
template <Kind K>
bool read_version_only(const nlohmann::json& v, UpdateState& out, std::string& err) {
  UpdateVersionFields<K> f;
  if (!read_fields(v, f, err)) return false;
  out.version = f.version;
  return true;
}

}  // namespace

// Checks the shape from the outside in: an object, a "state" key, a string value, a known tag,
// then the fields of that variant. The first problem sets err and ends the read.
bool update_state_json::read_tree(const nlohmann::json& v, UpdateState& out, std::string& err) {
  if (!v.is_object()) {
    err = codec::text::invalid_type(codec::text::found(v), "internally tagged enum UpdateState");
    return false;
  }
  const auto tag = v.find("state");
  if (tag == v.end()) {
    err = codec::text::missing_field("state");
    return false;
  }
  if (!tag->is_string()) {
    err = codec::text::invalid_type(codec::text::found(*tag), "variant identifier");
    return false;
  }
  const auto& name = tag->get_ref<const std::string&>();
  // The match is exact and case-sensitive. "up_to_date" stops at index 2, Kind::UpToDate, while an
  // unknown tag runs on to 9, the array size, which is refused before the cast below.
  std::size_t index = 0;
  while (index < kUpdateStateTags.size() && kUpdateStateTags[index] != name) ++index;
  if (index == kUpdateStateTags.size()) {
    err = codec::text::unknown_variant(name, kUpdateStateTags);
    return false;
  }
  // The result is built in a local and moved to out at the end, so a failed read leaves the
  // caller's status as it was. Starting from a fresh value also keeps the optional fields of other
  // variants empty.
  UpdateState state;
  state.kind = static_cast<Kind>(index);
  switch (state.kind) {
    // These three states carry nothing beside the tag, so other keys in the object are not looked
    // at.
    case Kind::Idle:
    case Kind::Checking:
    case Kind::UpToDate: break;
    case Kind::UpdateAvailable: {
      UpdateAvailableFields f;
      if (!read_fields(v, f, err)) return false;
      state.version = f.version;
      state.notes_url = std::move(f.notes_url);
      break;
    }
    case Kind::Downloading: {
      UpdateDownloadingFields f;
      if (!read_fields(v, f, err)) return false;
      state.version = f.version;
      // Stays empty when the message has no percent, which keeps an unknown progress apart from 0.
      state.percent = f.percent;
      break;
    }
    case Kind::Verifying:
      if (!read_version_only<Kind::Verifying>(v, state, err)) return false;
      break;
    case Kind::ReadyToInstall:
      if (!read_version_only<Kind::ReadyToInstall>(v, state, err)) return false;
      break;
    case Kind::Installing:
      if (!read_version_only<Kind::Installing>(v, state, err)) return false;
      break;
    case Kind::Error: {
      UpdateErrorFields f;
      if (!read_fields(v, f, err)) return false;
      state.message = std::move(f.message);
      state.current_version_intact = f.current_version_intact;
      break;
    }
  }
  out = std::move(state);
  return true;
}

// Stored text is read by buffering the object first, as the tag may come last.
bool update_state_json::read_text(codec::TextReader& r, UpdateState& out) {
  nlohmann::json tree;
  if (!codec::Codec<nlohmann::json>::read_text(r, tree)) return false;
  std::string err;
  // The object has been consumed by this point, so an error in one of its fields is reported from
  // where the reader now stands, not from the field itself.
  if (!read_tree(tree, out, err)) return r.fail_here(std::move(err));
  return true;
}

// Never written: the status only travels from the web UI to the program.
void update_state_json::write(codec::Writer& w, const UpdateState& state) {
  // Only the tag is put out, here and in to_value; version, percent, message and the other fields
  // are dropped.
  w.begin_object();
  w.key("state");
  w.string(kUpdateStateTags[static_cast<std::size_t>(state.kind)]);
  w.end_object();
}
void update_state_json::to_value(const UpdateState& state, nlohmann::ordered_json& out) {
  out = nlohmann::ordered_json::object();
  out["state"] = kUpdateStateTags[static_cast<std::size_t>(state.kind)];
}

}  // namespace zelvador::production
