// Fuzzes the record codec's readers on the widest stored records (the first
// byte picks one): the text reader and the value-tree reader on the same
// document. Where a reader reads, writing the record and reading that again
// gives the same record, written the same way; where both read, they agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "changeset/records_codec.hpp"
#include "codec/codec.hpp"
#include "doctor/records.hpp"
#include "plan/records.hpp"
#include "settings/records.hpp"
#include "team/records.hpp"

namespace {

namespace codec = zelvador::codec;

template <class T>
void round_trip(std::string_view text) {
  const auto from_text = codec::read_json<T>(text);
  std::string written;
  if (from_text) {
    written = codec::write_json(*from_text);
    const auto again = codec::read_json<T>(written);
    if (!again || codec::write_json(*again) != written) std::abort();
    // The value form is the one commands answer with: it must read back too.
    const auto as_value = codec::read_value<T>(nlohmann::json::parse(codec::write_value(codec::to_value(*from_text))));
    if (!as_value || codec::write_json(*as_value) != written) std::abort();
  }
  const auto tree = codec::parse_json(text);
  if (!tree) return;
  const auto from_tree = codec::read_value<T>(*tree);
  if (!from_tree) return;
  const std::string tree_written = codec::write_json(*from_tree);
  const auto again = codec::read_json<T>(tree_written);
  if (!again || codec::write_json(*again) != tree_written) std::abort();
  if (from_text && tree_written != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 5) {
    case 0: round_trip<zelvador::AppSettings>(text); break;
    case 1: round_trip<zelvador::changeset::ChangeSet>(text); break;
    case 2: round_trip<zelvador::gameplan::GamePlan>(text); break;
    case 3: round_trip<zelvador::team::TeamCoordinator>(text); break;
    default: round_trip<zelvador::doctor::DoctorFinding>(text); break;
  }
  return 0;
}
