// Remote-event analysis over the scripts' code text.
#include "doctor/remotes.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <thread>
#include <unordered_set>

#include "doctor/rules.hpp"
#include "doctor/scan.hpp"
#include "runtime/runtime.hpp"
#include "text.hpp"

namespace zelvador::doctor {

namespace {

using K = RemoteCallKind;

// Indexed by the numeric value of a RemoteCallKind, so the order here has to follow the
// enumerators.
constexpr std::array<std::string_view, 11> kDisplayNames = {
    "FireServer",    "FireClient",    "FireAllClients", "InvokeServer", "InvokeClient", "OnServerEvent",
    "OnClientEvent", "OnServerInvoke", "OnClientInvoke", "Fire",        "Event"};

struct Pattern {
  std::string_view text;
  RemoteCallKind kind;
};
// The order each line is tested in: longer names first where one contains another.
constexpr std::array<Pattern, 9> kPatterns = {{{"FireAllClients", K::FireAllClients},
                                               {"OnServerInvoke", K::OnServerInvoke},
                                               {"OnClientInvoke", K::OnClientInvoke},
                                               {"OnServerEvent", K::OnServerEvent},
                                               {"OnClientEvent", K::OnClientEvent},
                                               {"InvokeServer", K::InvokeServer},
                                               {"InvokeClient", K::InvokeClient},
                                               {"FireServer", K::FireServer},
                                               {"FireClient", K::FireClient}}};

// The nine names, found together in one reading of a line.
constexpr luau::Needles kPatternNames = {"FireAllClients", "OnServerInvoke", "OnClientInvoke",
                                         "OnServerEvent",  "OnClientEvent",  "InvokeServer",
                                         "InvokeClient",   "FireServer",     "FireClient"};

bool receiver_char(char32_t c) { return c == '_' || c == '.' || is_unicode_alnum(c); }

bool ascii_receiver_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// The run of name characters that ends the prefix, without trailing dots.
std::string_view receiver_of(std::string_view prefix) {
  // Only the one separator before the call name goes here: "x = Shop.Buy:" becomes "x = Shop.Buy",
  // and the walk back stops at the space, leaving "Shop.Buy". A prefix such as "get():" ends in a
  // bracket once the colon is gone, so its receiver is empty.
  if (prefix.ends_with(':') || prefix.ends_with('.')) prefix.remove_suffix(1);
  std::size_t start = prefix.size();
  while (start > 0) {
    // An ASCII byte is a character of its own, told without a table lookup.
    if (const char c = prefix[start - 1]; static_cast<unsigned char>(c) < 0x80) {
      if (!ascii_receiver_byte(c)) break;
      --start;
      continue;
    }
    // A byte of 0x80 or above belongs to a longer UTF-8 sequence, so the walk steps back over the
    // whole character and never cuts a name in the middle of one.
    std::size_t prev = previous_char_start(prefix, start);
    if (!receiver_char(decode_utf8(prefix, prev).value)) break;
    start = prev;
  }
  std::string_view r = trim_white_space(prefix.substr(start));
  while (r.ends_with('.')) r.remove_suffix(1);
  return r;
}

// An exact match wins over any suffix match. Otherwise the receiver must be the tail of exactly
// one declared path, starting right after a dot; two matching entries, even equal ones, leave it
// unresolved instead of picking one.
std::optional<std::string> resolve(std::string_view receiver, std::span<const std::string> declared) {
  for (const auto& d : declared)
    if (d == receiver) return d;
  const std::string* only = nullptr;
  for (const auto& d : declared) {
    // The size test keeps the index from wrapping below zero. For "Buy" in "ReplicatedStorage.Buy"
    // the index is 21 - 3 - 1 = 17, the dot; "Shop.BigBuy" fails because a "g" stands there.
    if (d.size() > receiver.size() && d.ends_with(receiver) && d[d.size() - receiver.size() - 1] == '.') {
      if (only != nullptr) return std::nullopt;
      only = &d;
    }
  }
  if (only != nullptr) return *only;
  return std::nullopt;
}

}  // namespace

std::string_view call_display_name(RemoteCallKind kind) { return kDisplayNames[static_cast<std::size_t>(kind)]; }

// These are the kinds whose line may hold the handler function, so script_sites reads parameter
// names for them alone.
bool is_handler_connection(RemoteCallKind kind) {
  return kind == K::OnServerEvent || kind == K::OnClientEvent || kind == K::OnServerInvoke ||
         kind == K::OnClientInvoke;
}

namespace remotes {

// Sites come out in line order and, within a line, in kPatterns order. A name gives at most one
// site per line, taken from its first occurrence, and a name with no receiver before it gives
// none.
std::vector<RemoteSite> script_sites(const SharedText& path, ScriptSide side, std::span<const luau::MaskedLine> lines,
                                     std::span<const std::string> declared, TextPool* pool) {
  std::vector<RemoteSite> sites;
  // Bit k of the needle search is read below as kPatterns[k]. If the two tables differed in order,
  // sites would get the wrong kind, so a mismatch stops the build.
  static_assert([] {
    if (kPatternNames.size() != kPatterns.size()) return false;
    for (std::size_t k = 0; k < kPatterns.size(); ++k)
      if (kPatternNames[k] != kPatterns[k].text) return false;
    return true;
  }());
  for (const auto& line : lines) {
    // The names the line holds, read once; only those are looked for.
    const std::uint32_t found = kPatternNames.in(line.code, false);
    if (found == 0) continue;
    for (std::size_t k = 0; k < kPatterns.size(); ++k) {
      // The shift binds before the mask: with only "FireServer" on the line, found is 128 and just
      // k = 7 passes.
      if ((found >> k & 1) == 0) continue;
      const Pattern& p = kPatterns[k];
      // The offset is valid in `code` alone. A multi-byte character inside a string is a single
      // space there, so the same offset in `raw` can fall elsewhere.
      std::size_t at = line.code.find(p.text);
      if (at == std::string::npos) continue;
      std::string_view receiver = receiver_of(std::string_view(line.code).substr(0, at));
      if (receiver.empty()) continue;
      // The receiver is copied because `code` is a view into the masked buffer, which the sites
      // outlive.
      sites.push_back(RemoteSite{path, side, p.kind, line.number, std::string(receiver),
                                 resolve(receiver, declared),
                                 is_handler_connection(p.kind) ? luau::function_params(line) : std::vector<std::string>{},
                                 luau::line_excerpt(line, pool)});
    }
  }
  return sites;
}

RemoteAnalysis join_sites(std::vector<std::vector<RemoteSite>> sites_of, std::vector<std::string> declared) {
  // Joined in script order, the unresolved names taken in that order.
  RemoteAnalysis out;
  out.declared = std::move(declared);
  std::size_t total = 0;
  for (const auto& sites : sites_of) total += sites.size();
  // The exact total keeps emplace_back below from reallocating. Moving the sites would leave the
  // views in `unresolved` dangling, as a short string keeps its characters inside the object
  // itself.
  out.sites.reserve(total);
  std::unordered_set<std::string_view> unresolved;
  for (auto& sites : sites_of) {
    for (auto& site : sites) {
      // The view is of the joined list's copy, which stays where it is.
      const RemoteSite& kept = out.sites.emplace_back(std::move(site));
      // The insert succeeds only for a receiver not met before, so a name used at many sites is
      // listed once, at its first place.
      if (!kept.remote_path && unresolved.insert(kept.receiver).second) out.unresolved.push_back(kept.receiver);
    }
  }
  return out;
}

// The result does not depend on thread timing: each script's sites go into the slot of its own
// index, and join_sites reads the slots in that order.
RemoteAnalysis analyze(std::span<const ScanScript> scripts, std::span<const std::string> declared) {
  // Scripts are independent: each one's sites are found on some thread.
  std::vector<std::vector<RemoteSite>> sites_of(scripts.size());
  {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
      // fetch_add hands each index to one thread, so the slots need no lock. A thread leaves once
      // its index reaches the script count, at once when there are no scripts.
      for (std::size_t s; (s = next.fetch_add(1)) < scripts.size();) {
        const ScanScript& script = scripts[s];
        // The masked lines are a temporary that lives until script_sites returns, which is long
        // enough for the span made from it.
        sites_of[s] = script_sites(SharedText(script.path), scan::script_side(script.class_name, script.path),
                                   luau::mask_lines(script.source), declared);
      }
    };
    // `work` holds references to `next` and `sites_of`, so every helper has to be done with it
    // before this block ends and the slots are joined.
    runtime::share_work(scan::helpers_for(scan::scan_threads(scripts.size()), scripts.size()), work);
  }
  return join_sites(std::move(sites_of), std::vector<std::string>(declared.begin(), declared.end()));
}

}  // namespace remotes

}  // namespace zelvador::doctor
