// The catalogue's data: one row per rule, in listing order.
#include "doctor/catalogue.hpp"

#include <algorithm>
#include <cstdlib>
#include <unordered_map>

namespace zelvador::doctor {

namespace {
using C = Category;
using I = RuleInput;
using S = DoctorSeverity;
}  // namespace

// Holds the rule table that the two lookups below and the rules listing read. Each row fills
// DoctorRule by position: id, description, why it matters, version, category, input, default
// severity. The first three share a type, so swapping them still compiles. The array's size is
// kRuleCount: an extra row fails to compile, while a missing one leaves a trailing entry with an
// empty id. Ids are also matched as literals elsewhere, such as ROBLOX_REMOTE_004 in
// ScanScope::covers, so a rename must reach those places too. The input column decides there when
// a stored finding that was not found again may be resolved.
const std::array<DoctorRule, kRuleCount> RULES = {{
    {"ROBLOX_REMOTE_001", "A server remote handler uses a client-supplied value with no visible validation.",
     "Clients are not trusted. A value that arrives from a client and is used directly can be replaced with any "
     "other value.",
     1, C::Security, I::ScriptSource, S::Error},
    {"ROBLOX_REMOTE_002", "A server remote handler uses a client-supplied Instance without checking what it is.",
     "A client can pass any Instance it can reach, including one the server did not expect to act on.", 1,
     C::Security, I::ScriptSource, S::Warning},
    {"ROBLOX_REMOTE_003", "A server remote handler shows no cooldown or rate control.",
     "A client can fire a remote as fast as it likes; work done per call becomes work the server cannot refuse.", 1,
     C::Networking, I::ScriptSource, S::Warning},
    {"ROBLOX_REMOTE_004", "A RemoteEvent or RemoteFunction exists but no handler was found for it.",
     "An unhandled remote is either dead weight or a feature that silently does nothing.", 1, C::RemoteUsage,
     I::Hierarchy, S::Info},
    {"ROBLOX_REMOTE_005", "A RemoteFunction handler does work that blocks while the caller waits.",
     "InvokeServer blocks the caller until the handler returns, so slow work there is felt directly as lag.", 1,
     C::Networking, I::ScriptSource, S::Warning},
    {"ROBLOX_SEC_001", "Gameplay-critical state appears to be changed on the client.",
     "State a client can set is state a client can choose. Currency, health and inventory normally belong to the "
     "server.",
     1, C::Security, I::ScriptSource, S::Warning},
    {"ROBLOX_SEC_002", "A LocalScript appears to take on a server responsibility.",
     "Work placed on the wrong side of the client/server line either does not run or runs where it cannot be "
     "trusted.",
     1, C::Architecture, I::ScriptSource, S::Warning},
    {"ROBLOX_PERF_001", "An expensive lookup runs inside a per-frame loop.",
     "Work inside Heartbeat or RenderStepped runs about sixty times a second; a scan that is cheap once is not cheap "
     "there.",
     1, C::Performance, I::ScriptSource, S::Warning},
    {"ROBLOX_PERF_002", "Several scripts each open their own per-frame connection.",
     "Independent per-frame loops cost more than one shared loop and are harder to budget as the game grows.", 1,
     C::Performance, I::ScriptSource, S::Warning},
    {"ROBLOX_PERF_003", "An unbounded loop has no yield in it.",
     "A loop that never yields blocks its thread; in Roblox that stalls the script and can freeze the experience.",
     1, C::Performance, I::ScriptSource, S::Warning},
    {"ROBLOX_PERF_004", "A child lookup is repeated inside a loop instead of being cached.",
     "The result does not change between iterations, so the lookup is paid for nothing every time round.", 1,
     C::Performance, I::ScriptSource, S::Info},
    {"ROBLOX_UI_001", "Text is too small to read comfortably on the project's target.",
     "Text that is legible on a monitor during development can be unreadable on the device the game ships to.", 1,
     C::UiUx, I::GuiTree, S::Warning},
    {"ROBLOX_UI_002", "A GUI branch is nested unusually deep.",
     "Deep GUI trees cost more to lay out and are harder to change without breaking something else.", 1, C::UiUx,
     I::GuiTree, S::Info},
    {"ROBLOX_UI_003", "A button is smaller than a finger can reliably hit.",
     "A target under roughly 44 points is hard to tap accurately, which reads to players as the game ignoring them.",
     1, C::Mobile, I::GuiTree, S::Warning},
    {"ROBLOX_MOBILE_001", "An interaction is only reachable by hovering.",
     "Touch devices have no hover, so anything that only appears on hover is invisible on mobile.", 1, C::Mobile,
     I::ScriptSource, S::Warning},
    {"ROBLOX_MOBILE_002", "Many controls are visible at once on a mobile target.",
     "A phone screen is mostly thumb; a HUD designed at desktop density leaves little room for the game.", 1,
     C::Mobile, I::GuiTree, S::Info},
    {"ROBLOX_DATA_001", "A DataStore call appears inside a frequently repeating path.",
     "DataStore requests are rate-limited per key and per server; calling one on a loop will start failing.", 1,
     C::DataPersistence, I::ScriptSource, S::Warning},
    {"ROBLOX_DATA_002", "A DataStore call has no visible error handling.",
     "DataStore calls fail in normal operation; a failure nobody catches is a save that quietly did not happen.", 1,
     C::DataPersistence, I::ScriptSource, S::Warning},
    {"ROBLOX_DATA_003", "A LocalScript appears to write saved data.",
     "DataStores are not writable from a client, so this either fails at runtime or the save path is not where it "
     "seems.",
     1, C::DataPersistence, I::ScriptSource, S::Error},
    {"ROBLOX_ARCH_001", "Several scripts appear to own the same system.",
     "Two owners of one piece of state is how state stops agreeing with itself.", 1, C::Duplication, I::Hierarchy,
     S::Info},
    {"ROBLOX_ARCH_002", "A module has no known consumer.",
     "It may be dead weight, or it may simply be reached in a way Quorvane has not read yet.", 1, C::Dependencies,
     I::Hierarchy, S::Info},
    {"ROBLOX_ARCH_003", "Modules require each other in a cycle.",
     "A require cycle can return a half-initialised module, which fails in ways that look unrelated to the cycle.",
     1, C::Dependencies, I::Hierarchy, S::Warning},
    {"ROBLOX_ASSET_001", "An asset is heavier than the project's target profile budget.",
     "Triangle and material counts that are comfortable on a desktop are not on a phone.", 1, C::Assets, I::Assets,
     S::Warning},
    {"ROBLOX_ASSET_002", "An asset used by the project has not passed the Roblox Ready check.",
     "Scale, pivot and orientation problems show up in Studio rather than in the exporter.", 1, C::Assets,
     I::Assets, S::Info},
    {"ROBLOX_RULES_001", "Something in the project contradicts a rule the user set.",
     "A rule the project does not follow is either a defect or a rule worth changing; either way it should be "
     "visible.",
     1, C::ProjectRules, I::ScriptSource, S::Warning},
    {"ROBLOX_INTENT_001", "Something works against the project's stated intent.",
     "Intent is a direction, not a law, so this is worth knowing rather than worth blocking.", 1, C::Architecture,
     I::Hierarchy, S::Info},
    {"QUORVANE_CTX_001", "Quorvane has not read some scripts, so source rules could not run on them.",
     "This is a gap in what Quorvane has seen, not a defect in the project.", 1, C::ContextHealth, I::Hierarchy,
     S::Info},
    {"QUORVANE_CTX_002", "A script changed in Studio since Quorvane last read it.",
     "Findings about that script describe the version Quorvane read, not the one on screen.", 1, C::ContextHealth,
     I::Hierarchy, S::Info},
    {"QUORVANE_CTX_003", "A reference could not be resolved to a known instance.",
     "The reference may be built at runtime; Quorvane records it as unknown rather than guessing a target.", 1,
     C::ContextHealth, I::Hierarchy, S::Info},
}};

// Answers from a hash index over RULES that is built on the first call. Initialisation of a local
// static runs once even when several threads arrive together, and the map is const afterwards, so
// concurrent lookups need no lock. The pointer returned refers to the table itself and stays valid
// for the life of the program; the caller must not free it. An unknown id gives null, which
// ScanScope::covers turns into "not covered".
const DoctorRule* rule(std::string_view id) {
  // A scan looks a rule up for every finding it makes.
  static const std::unordered_map<std::string_view, const DoctorRule*> by_id = [] {
    // Neither keys nor values own anything: the keys view the string literals of the table and the
    // values point at its elements. That holds because RULES has static storage and its elements
    // never move.
    std::unordered_map<std::string_view, const DoctorRule*> m;
    // The loop variable must stay a reference. With a copy, &r would be the address of a local
    // that is gone after each turn, and the index would hold dangling pointers.
    for (const auto& r : RULES) m.emplace(r.id, &r);  // the first of an id, as a walk would find
    // Handing the map out of the lambda leaves its pointers intact, since they lead into RULES and
    // not into the map.
    return m;
  }();
  // The view is hashed directly, so a lookup builds no temporary string. For example,
  // "ROBLOX_PERF_001" finds the eighth row, RULES[7], while "roblox_perf_001" finds nothing
  // because case counts.
  const auto found = by_id.find(id);
  return found == by_id.end() ? nullptr : found->second;
}

// For ids written in the code itself, where a miss is a programming error. An id that comes from
// stored data belongs with rule(), whose null can be handled, because here a miss ends the
// process.
const DoctorRule& known_rule(std::string_view id) {
  const DoctorRule* r = rule(id);
  // Unlike an assert, this check stays in every build. It stops without unwinding, so the
  // dereference below is never reached with null.
  if (r == nullptr) std::abort();  // every id the scanner names is in the table
  return *r;
}

// Joins one fixed row with a project's own suppressions. The text is copied into owned strings, so
// the result depends on neither argument afterwards. Doctor::rules calls this once for each row
// with the same id list, which is searched linearly; an empty list leaves the rule unsuppressed.
DoctorRuleInfo rule_info(const DoctorRule& entry, std::span<const std::string> suppressed) {
  // Values go in DoctorRuleInfo's field order, which puts category and severity before the texts,
  // unlike the table's rows. Only ScriptSource sets needs_source. With "ROBLOX_UI_001" suppressed,
  // that row gives needs_source false, as it reads the GUI tree, and suppressed true; its default
  // severity stays Warning, since suppression does not alter it.
  return DoctorRuleInfo{std::string(entry.id),
                        entry.category,
                        entry.severity_default,
                        std::string(entry.description),
                        std::string(entry.why_it_matters),
                        entry.version,
                        entry.input == RuleInput::ScriptSource,
                        std::ranges::find(suppressed, entry.id) != suppressed.end()};
}

}  // namespace zelvador::doctor
