// A large place backup as Studio hands it over: 150 pieces of 2,000,000
// base64 characters (1,500,000 bytes each) decoded into one buffer and stored
// as a backup, against `base64 -d` of the same text into a file, side by
// side in one run; the ratio is store time over base64's (target: within 1.5).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "place_backup/place_backup.hpp"
#include "rg.hpp"
#include "temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
namespace pb = zelvador::place_backup;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kPieces = 150;
constexpr std::size_t kPieceChars = 2000000;

std::string encode(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint8_t(bytes[i]) << 16) | (std::uint8_t(bytes[i + 1]) << 8) | std::uint8_t(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  return out;  // the pieces are whole groups of three bytes
}

void BM_LargeBackupSideBySide(benchmark::State& state) {
  bench::TempFolder tmp("place-backup");
  std::mt19937_64 random(7);
  std::string bytes(pb::kPieceBytes, '\0');
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < kPieces; ++i) {
    for (auto& b : bytes) b = char(random());
    pieces.push_back(encode(bytes));
  }
  const fs::path text = tmp.path / "pieces.b64";
  {
    std::ofstream out(text, std::ios::binary);
    for (const auto& p : pieces) out << p;
  }
  const fs::path decoded = tmp.path / "decoded.bin";
  const std::string command = "base64 -d '" + text.string() + "' > '" + decoded.string() + "'";
  double ours = 0, reference = 0, decoding = 0;
  std::size_t n = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    zelvador::bench::run_program("/bin/sh", {"sh", "-c", command});
    reference += std::chrono::duration<double>(Clock::now() - start).count();

    start = Clock::now();
    std::string data;
    data.reserve(kPieces * pb::kPieceBytes);
    for (const auto& p : pieces)
      if (!pb::base64_decode_append(p, data)) state.SkipWithError("bad base64");
    decoding += std::chrono::duration<double>(Clock::now() - start).count();
    auto stored = pb::write(tmp.path / "backups", "bench", "Big Place", 1,
                            {{"Workspace", data.size() / 2, 1}, {"Terrain", data.size() - data.size() / 2, 1}}, data,
                            pb::kReasonByYou);
    ours += std::chrono::duration<double>(Clock::now() - start).count();
    if (!stored) state.SkipWithError(stored.error().message().c_str());
    ++n;
    // base64 overwrites its one output file; the store starts each round as empty too.
    std::error_code ec;
    fs::remove_all(tmp.path / "backups", ec);
  }
  const double mb = double(kPieces * pb::kPieceBytes) / (1 << 20);
  state.counters["base64_d_MBps"] = mb * double(n) / reference;
  state.counters["store_MBps"] = mb * double(n) / ours;
  state.counters["decode_MBps"] = mb * double(n) / decoding;
  state.counters["store_over_base64_d"] = ours / reference;
}
BENCHMARK(BM_LargeBackupSideBySide)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
