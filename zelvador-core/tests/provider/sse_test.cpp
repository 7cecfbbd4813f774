#include <gtest/gtest.h>

#include "provider/sse.hpp"
#include "../../fuzz/properties.hpp"

namespace zelvador::provider {
namespace {

struct SseCase {
  const char* name;
  std::vector<std::string> chunks;
  std::vector<std::vector<std::string>> payloads_per_push;
};

void PrintTo(const SseCase& c, std::ostream* os) { *os << c.name; }

class SseDecoderCases : public ::testing::TestWithParam<SseCase> {};

TEST_P(SseDecoderCases, YieldsPayloadsAsEventsComplete) {
  SseDecoder decoder;
  const auto& c = GetParam();
  ASSERT_EQ(c.chunks.size(), c.payloads_per_push.size());
  for (std::size_t i = 0; i < c.chunks.size(); ++i) EXPECT_EQ(decoder.push(c.chunks[i]), c.payloads_per_push[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(
    Decoder, SseDecoderCases,
    ::testing::Values(
        SseCase{"split", {"data: hel", "lo\n\n"}, {{}, {"hello"}}},
        SseCase{"two_data_lines", {"data: a\ndata: b\n\n"}, {{"a\nb"}}},
        SseCase{"no_data", {"event: ping\n\n"}, {{}}},
        SseCase{"crlf", {"data:x\r\n\r\n"}, {{"x"}}},
        SseCase{"second_space_stays", {"data:  x\n\n"}, {{" x"}}},
        SseCase{"empty_payload", {"data:\n\n"}, {{""}}},
        SseCase{"case_sensitive", {"Data: x\n\n"}, {{}}},
        SseCase{"bare_cr_is_no_separator", {"data: a\r\rdata: b", "\n\n"}, {{}, {"a\r\rdata: b"}}},
        SseCase{"cr_then_lf_across_chunks", {"data: x\r", "\n\n"}, {{}, {"x"}}},
        SseCase{"lf_cr_lf_across_chunks", {"data: x\n\r", "\n"}, {{}, {"x"}}},
        SseCase{"many_events_one_chunk", {"data: 1\n\nid: 4\ndata: 2\n\n: c\n\ndata: 3"}, {{"1", "2"}}},
        SseCase{"split_multibyte", {"data: \xC3", "\xA9\n\n"}, {{}, {"\xC3\xA9"}}},
        SseCase{"split_four_byte", {"data: \xF0\x9F", "\x98", "\x80\n\n"}, {{}, {}, {"\xF0\x9F\x98\x80"}}},
        SseCase{"lone_ff", {"data: a\xFF" "b\n\n"}, {{"a\xEF\xBF\xBD" "b"}}},
        // A malformed byte and a character cut at the chunk's end: only the malformed one is replaced.
        SseCase{"bad_byte_then_cut_char", {"data: \xFF\xE2\x82", "\xAC\n\n"}, {{}, {"\xEF\xBF\xBD\xE2\x82\xAC"}}},
        SseCase{"cut_char_never_completed", {"data: \xE2\x82", "x\n\n"}, {{}, {"\xEF\xBF\xBDx"}}},
        // A cut character broken by the next chunk, whose own last character is cut again.
        SseCase{"cut_char_broken_by_a_cut_char", {"data: \xE2", "\xE3\x81\x82\xF0\x9F", "\x98\x80\n\n"},
                {{}, {}, {"\xEF\xBF\xBD\xE3\x81\x82\xF0\x9F\x98\x80"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SseDecoder, KeepsOnlyTheUnfinishedTailOfALongStream) {
  SseDecoder decoder;
  std::size_t total = 0;
  for (int i = 0; i < 20000; ++i) total += decoder.push("data: {\"n\":" + std::to_string(i) + "}\n\n").size();
  EXPECT_EQ(total, 20000u);
}

// Streams made of the pieces that matter (field names, line ends of every
// kind, characters of one to four bytes, malformed bytes), each pushed in
// pieces of random sizes: the payloads are those of the stream at once.
TEST(SseDecoder, PayloadsDoNotDependOnHowTheStreamIsCut) {
  const std::string_view parts[] = {"data:", "data: ", "event: x", ": c", "x", "{\"a\":1}", "\n", "\n\n", "\r",
                                    "\r\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xE2\x82",
                                    "\xFF", "\xC3", "\xED\xA0\x80", " "};
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&](std::size_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::size_t>(state % n);
  };
  for (int round = 0; round < 400; ++round) {
    std::string stream;
    for (std::size_t k = 0, n = 1 + next(40); k < n; ++k) stream += parts[next(std::size(parts))];
    std::vector<std::uint8_t> sizes(1 + next(6));
    for (auto& s : sizes) s = static_cast<std::uint8_t>(next(12));
    bool complete = false;
    const auto pieces = fuzz::sse_in_pieces(stream, sizes, complete);
    if (!complete) continue;
    EXPECT_EQ(pieces, fuzz::sse_at_once(stream)) << ::testing::PrintToString(stream);
  }
}

}  // namespace
}  // namespace zelvador::provider
