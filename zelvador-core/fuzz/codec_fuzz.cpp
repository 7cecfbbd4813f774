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
#include "doctor/records.hpp"
#include "plan/records.hpp"
#include "properties.hpp"
#include "settings/records.hpp"
#include "team/records.hpp"

namespace {

template <class T>
void round_trip(std::string_view text) {
  if (!zelvador::fuzz::round_trip_fault<T>(text).empty()) std::abort();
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
