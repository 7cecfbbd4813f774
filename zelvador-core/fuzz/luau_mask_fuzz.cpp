// Fuzzes the Doctor's reading of Luau sources: the masking of strings and
// comments, the hot blocks and their scans, and a whole scan of the source
// as one script (the first byte picks its class). Run with a 1 s limit an
// input: a pass that is quadratic in the source's length shows as a timeout.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "doctor/luau.hpp"
#include "doctor/scan.hpp"

namespace {

namespace luau = zelvador::doctor::luau;
std::size_t g_seen = 0;

constexpr std::string_view kClasses[] = {"Script", "LocalScript", "ModuleScript"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view source(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto lines = luau::mask_lines(source);
  for (const auto& line : lines) {
    if (line.code.size() > line.raw.size()) std::abort();
    g_seen += luau::function_params(line).size() + luau::line_excerpt(line).size();
  }
  const auto blocks = luau::hot_blocks(lines);
  for (const auto& block : blocks) {
    if (block.start_line == 0 || block.end_line < block.start_line || block.end_line > lines.size()) std::abort();
    g_seen += luau::lookup_scan(lines, block).size() + luau::has_rate_control(lines, block) +
              luau::is_validated(lines, block, "player");
  }

  zelvador::doctor::DoctorScanInput input;
  input.project_id = "fuzz";
  input.scripts.push_back({"ServerScriptService.Main", std::string(kClasses[data[0] % 3]), std::string(source)});
  g_seen += zelvador::doctor::scan::run(input).findings.size();
  return 0;
}
