// Fuzzes the readers of the command-line agents' event lines: the input's
// lines are read as the run reads its child's output (one JSON value a line,
// read within the nesting limit; lines that do not read skipped) and fed, with one state, to the Claude
// Code and the Codex reader.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

#include "codec/codec.hpp"
#include "provider/cli.hpp"

namespace {
std::size_t g_seen = 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  zelvador::provider::CliRunState claude, codex;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const auto event = zelvador::codec::parse_answer(line);
    if (!event) continue;
    if (auto d = zelvador::provider::parse_claude_code_event(claude, *event)) g_seen += d->size();
    if (auto d = zelvador::provider::parse_codex_event(codex, *event)) g_seen += d->size();
  }
  g_seen += claude.response.text.size() + codex.response.text.size();
  return 0;
}
