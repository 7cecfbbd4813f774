// Test records covering every field class, enums, nesting, lists, maps and optional values.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec.hpp"

namespace zelvador::codec_test {

namespace codec = zelvador::codec;

enum class Status : std::uint8_t { retrieving_context, generating, awaiting_approval, applied, rejected,
                                   no_changes, needs_context, context_provided, failed, cancelled };
constexpr auto codec_enum(codec::Of<Status>) {
  return codec::enum_texts("retrieving_context", "generating", "awaiting_approval", "applied", "rejected",
                           "no_changes", "needs_context", "context_provided", "failed", "cancelled");
}

enum class Pair : std::uint8_t { active, restored };
constexpr auto codec_enum(codec::Of<Pair>) { return codec::enum_texts("active", "restored"); }

enum class Single : std::uint8_t { plan };
constexpr auto codec_enum(codec::Of<Single>) { return codec::enum_texts("plan"); }

struct Inner {
  std::string label;
  std::uint32_t count = 0;
  bool operator==(const Inner&) const = default;
};
constexpr auto codec_record(codec::Of<Inner>) {
  using namespace codec;
  return record<Inner>("Inner", required<&Inner::label>("label"), defaulted<&Inner::count>("count"));
}

struct Sample {
  std::string name;
  std::int64_t size = 0;
  bool flag = false;
  double ratio = 0;
  std::vector<std::string> tags;
  Inner inner;
  Status status = Status::generating;
  std::optional<std::string> note;
  std::uint32_t limit = 4;
  bool operator==(const Sample&) const = default;
};
constexpr auto codec_record(codec::Of<Sample>) {
  using namespace codec;
  return record<Sample>("Sample",
                        required<&Sample::name>("name"),
                        required<&Sample::size>("size"),
                        required<&Sample::flag>("flag"),
                        required<&Sample::ratio>("ratio"),
                        defaulted<&Sample::tags>("tags"),
                        required<&Sample::inner>("inner"),
                        required<&Sample::status>("status"),
                        optional<&Sample::note>("note"),
                        defaulted<&Sample::limit>("limit"));
}

}  // namespace zelvador::codec_test
