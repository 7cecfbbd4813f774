// The Quality Gate's checks, in their fixed order, and the scope glob.
#include <algorithm>

#include "team/coordinator.hpp"
#include "team/quality.hpp"
#include "text.hpp"
#include "util.hpp"

namespace zelvador::team::quality {

namespace {

// Roles whose tasks are expected to change something: for these, gate_task fails
// changeset_validity when the task has a scope and no path was changed. A role that falls to the
// default may finish with an empty proposal.
bool producing(AgentRole r) {
  using enum AgentRole;
  switch (r) {
    case Architecture:
    case Gameplay:
    case Ui:
    case General:
    case UiImplementer:
    case BlenderImplementer:
    case MaterialDesigner:
    case RiggingAgent:
    case AnimationAgent: return true;
    default: return false;
  }
}

// The separator depends on text already being in `out`, not on the index, so empty items at the
// front leave no separator behind: {"", "a"} gives "a".
std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (const std::string& s : items) {
    if (!out.empty()) out += sep;
    out += s;
  }
  return out;
}

// Names compare without regard to ASCII case and the first match wins. The pointer refers into the
// caller's span, so it is valid only as long as that storage; null means no such contract.
const SystemContract* find_contract(std::span<const SystemContract> contracts, std::string_view name) {
  for (const SystemContract& c : contracts)
    if (util::ascii_iequal(c.name, name)) return &c;
  return nullptr;
}

// With no default label, a compiler that checks switches over enums can point out a status added
// later; the empty return covers values outside the enum.
std::string_view status_word(ContractStatus s) {
  switch (s) {
    case ContractStatus::Draft: return "Draft";
    case ContractStatus::Proposed: return "Proposed";
    case ContractStatus::Active: return "Active";
    case ContractStatus::Deprecated: return "Deprecated";
  }
  return "";
}

// A bracket expression at `p` (just after "["): whether `c` is in it, and
// where the pattern goes on; none when the bracket never closes or names a
// character class.
std::optional<std::pair<bool, std::size_t>> bracket(std::string_view pat, std::size_t p, unsigned char c) {
  // Negation is only recorded here and applied once at the closing bracket, where `in != negate`
  // flips the result: for "[!a]" and 'b', in is false and negate true, so the byte matches.
  bool negate = false;
  if (p < pat.size() && (pat[p] == '!' || pat[p] == '^')) {
    negate = true;
    ++p;
  }
  bool in = false;
  for (bool first = true; p < pat.size(); first = false) {
    const unsigned char lo = static_cast<unsigned char>(pat[p]);
    // A "]" in first place, also right after "!" or "^", is an ordinary member and does not close
    // the set: "[]a]" holds "]" and "a".
    if (lo == ']' && !first) return std::pair{in != negate, p + 1};
    if (lo == '[' && p + 1 < pat.size() && (pat[p + 1] == ':' || pat[p + 1] == '=' || pat[p + 1] == '.'))
      return std::nullopt;
    // A "-" forms a range only when something other than "]" follows it, so "[a-]" holds "a" and
    // "-". Bounds are compared as unsigned bytes, which keeps bytes above 127 in order, and a
    // reversed range such as "z-a" matches nothing.
    if (p + 2 < pat.size() && pat[p + 1] == '-' && pat[p + 2] != ']') {
      const unsigned char hi = static_cast<unsigned char>(pat[p + 2]);
      in = in || (lo <= c && c <= hi);
      p += 3;
    } else {
      in = in || lo == c;
      ++p;
    }
  }
  return std::nullopt;
}

// Walks the pattern in the same steps as glob_match, so every bracket the matcher can reach has
// been checked here first. The byte 0 handed to bracket is arbitrary: where a bracket ends does
// not depend on the byte tested.
bool valid_pattern(std::string_view pat) {
  for (std::size_t p = 0; p < pat.size(); ++p)
    if (pat[p] == '[') {
      auto b = bracket(pat, p + 1, 0);
      if (!b) return false;
      // One short of the position after the bracket, because the loop's own ++p adds the last
      // step.
      p = b->second - 1;
    }
  return true;
}

}  // namespace

// Matches the whole of `s`, byte by byte, and returns none for a malformed pattern, which callers
// must tell apart from a plain mismatch. A "*" also runs across "." and "/", and "?" takes one
// byte, not one character.
std::optional<bool> glob_match(std::string_view pat, std::string_view s) {
  if (!valid_pattern(pat)) return std::nullopt;
  // Greedy with one backtrack point: the last star and where it stood in `s`.
  std::size_t p = 0, i = 0;
  std::optional<std::size_t> star_p, star_i;
  while (i < s.size()) {
    if (p < pat.size() && pat[p] == '*') {
      // The star first stands for nothing. For "a*c" against "abcc" it is noted at i = 1, fails on
      // "b", then grows to "b" and to "bc", after which the last "c" ends both strings.
      star_p = ++p;
      star_i = i;
      continue;
    }
    if (p < pat.size()) {
      if (pat[p] == '?') {
        ++p;
        ++i;
        continue;
      }
      if (pat[p] == '[') {
        auto b = bracket(pat, p + 1, static_cast<unsigned char>(s[i]));
        // The optional can be read unchecked because valid_pattern has already accepted every
        // bracket in the pattern.
        if (b->first) {
          p = b->second;
          ++i;
          continue;
        }
      } else if (pat[p] == s[i]) {
        ++p;
        ++i;
        continue;
      }
    }
    if (!star_p) return false;
    p = *star_p;
    // Lets the star take one more byte and retries from there. Since star_i grows each time, the
    // loop must end, and earlier stars need no retry because the latest one can absorb whatever
    // they could.
    i = ++*star_i;
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  return p == pat.size();
}

// Cuts each entry at its first colon, parenthesis or space, so "TakeDamage(player)" gives
// "TakeDamage"; an entry without any of these is kept whole. Entries that leave nothing are
// dropped, since an empty symbol would be found in any text.
std::vector<std::string> contract_symbols(const SystemContract& contract) {
  std::vector<std::string> out;
  for (const auto* list : {&contract.public_api, &contract.events})
    for (const std::string& entry : *list)
      if (auto sym = trim_white_space(std::string_view(entry).substr(0, entry.find_first_of(": ("))); !sym.empty())
        out.emplace_back(sym);
  return out;
}

std::optional<std::pair<std::string, std::string>> project_state_graph(const AgentMessage& message,
                                                                      std::span<const SystemContract> contracts,
                                                                      std::span<const HandoffPacket> handoffs,
                                                                      std::span<const BlackboardEntry> entries) {
  // Looks for an answer in contracts, then handoffs, then blackboard entries, and returns the
  // first hit as a source label and its text. Other message kinds, and requests that match
  // nothing, give none.
  if (message.kind != MessageKind::RequestApi && message.kind != MessageKind::RequestContext) return std::nullopt;
  const std::string payload = to_lower(message.payload);
  std::vector<std::string> terms;
  std::string piece;
  const auto flush = [&] {
    // Pieces under three bytes are dropped, as they would turn up inside too many unrelated names:
    // "use api v2" leaves "use" and "api".
    if (piece.size() >= 3) terms.push_back(piece);
    piece.clear();
  };
  for (std::size_t i = 0; i < payload.size();) {
    const std::size_t start = i;
    const char32_t c = next_char(payload, i);
    if (is_alphanumeric(c)) piece.append(payload, start, i - start);
    else flush();
  }
  // The loop flushes only at a separator, so a word that ends the payload is still pending here.
  flush();
  const auto any_term_in = [&](std::string_view text) {
    return std::any_of(terms.begin(), terms.end(), [&](const std::string& t) { return text.find(t) != text.npos; });
  };
  for (const SystemContract& c : contracts) {
    if (c.status == ContractStatus::Deprecated) continue;
    bool hit = any_term_in(to_lower(c.name));
    // Names and symbols are searched in opposite directions: a payload term may be part of the
    // contract's name, while a symbol must appear whole in the payload. After a name hit the
    // symbol list is not built at all.
    for (const std::string& sym : hit ? std::vector<std::string>() : contract_symbols(c))
      hit = hit || payload.find(to_lower(sym)) != std::string::npos;
    if (hit) return std::pair{"contract:" + c.name, contract_text(c)};
  }
  // Handoff text is long enough for one common word to match by chance, so two hits are asked for
  // once the payload has two terms. With no terms the count stays 0, below the 1 needed, and no
  // handoff matches.
  const std::size_t needed = terms.size() < 2 ? 1 : 2;
  for (const HandoffPacket& h : handoffs) {
    std::string text = h.task_title;
    for (const std::string& a : h.public_api) text += " " + a;
    for (const std::string& s : h.scripts_changed) text += " " + s;
    text = to_lower(text);
    const auto hits = static_cast<std::size_t>(std::count_if(
        terms.begin(), terms.end(), [&](const std::string& t) { return text.find(t) != std::string::npos; }));
    if (hits >= needed) return std::pair{"handoff:" + h.task_title, handoff_text(h)};
  }
  for (const BlackboardEntry& e : entries)
    if (any_term_in(to_lower(e.key)))
      return std::pair{"blackboard:" + e.key, e.key + " (v" + std::to_string(e.version) + "): " + e.value};
  return std::nullopt;
}

// An entry covers its exact path, whatever it matches as a glob, and anything below it in dotted
// notation: "A.B" covers "A.B.C" but not "A.Bc". A malformed glob counts as no match, leaving the
// other two rules in force.
bool inside_scope(std::string_view entry, std::string_view path) {
  if (path == entry) return true;
  if (glob_match(entry, path).value_or(false)) return true;
  return path.size() > entry.size() && path.starts_with(entry) && path[entry.size()] == '.';
}

GateReport gate_task(const GateInput& in) {
  const TeamTask& task = in.task;
  GateReport r;
  r.task_id = task.id;

  // Deleted files count as changed, so scope, leases and overlaps apply to them too, but they add
  // no piece, as there is no new text to search. Pieces are views into the change sets' strings
  // and must not outlive them.
  std::vector<std::string> changed;
  std::vector<std::pair<std::string_view, std::string_view>> pieces;
  std::vector<std::string> errors;
  for (const changeset::ChangeSet& cs : in.changesets) {
    for (const auto& f : cs.changes) changed.push_back(f.path);
    for (const auto& s : cs.studio_changes) changed.push_back(s.path);
    for (const auto& u : cs.ui_changes) changed.push_back(u.path);
    for (const auto& f : cs.changes)
      if (f.kind != changeset::FileChangeKind::Delete)
        pieces.emplace_back(f.path, f.new_content ? std::string_view(*f.new_content) : std::string_view());
    for (const auto& s : cs.studio_changes) pieces.emplace_back(s.path, s.proposed_source);
    for (const auto& p : cs.problems)
      if (p.severity == changeset::ProblemSeverity::Error) errors.push_back(p.message);
  }
  std::string implementation;
  for (std::size_t k = 0; k < pieces.size(); ++k) {
    // The line break keeps the end of one file and the start of the next from joining into a
    // symbol that neither contains.
    if (k) implementation += '\n';
    implementation += pieces[k].second;
  }
  // Used for the remote and per-frame searches, whose needles are written in lower case. Contract
  // symbols are searched in the unchanged text, so their case counts.
  const std::string lower = to_lower(implementation);
  const auto add = [&r](std::string name, bool passed, bool warning, std::string detail) {
    r.checks.push_back({std::move(name), passed, warning, std::move(detail)});
  };

  // 1. The proposal itself.
  const bool nothing = producing(task.role_required) && !task.workspace_scope.empty() && changed.empty();
  // Error problems are quoted in the detail. When the failure comes only from a producing role
  // changing nothing, the detail shows the counts instead, ending in "0 path(s)".
  add("changeset_validity", !nothing && errors.empty(), false,
      errors.empty() ? std::to_string(in.changesets.size()) + " proposal(s), " + std::to_string(changed.size()) +
                           " path(s)"
                     : joined(errors, "; "));

  // 2. Scope.
  if (!task.workspace_scope.empty()) {
    // A task without a scope gets no scope check at all, rather than a passed one.
    std::vector<std::string> outside;
    for (const std::string& path : changed)
      if (std::none_of(task.workspace_scope.begin(), task.workspace_scope.end(),
                       [&](const std::string& e) { return inside_scope(e, path); }))
        outside.push_back(path);
    add("scope", outside.empty(), false,
        outside.empty() ? "all changes inside the task scope" : "outside scope: " + joined(outside, ", "));
  }

  // 3. Leases.
  std::vector<std::string> unleased;
  for (const std::string& path : changed)
    if (!in.leases.holds(in.agent_id, path, in.now)) unleased.push_back(path);
  add("ownership", unleased.empty(), false,
      unleased.empty() ? "agent holds every lease" : "no lease for: " + joined(unleased, ", "));

  // 4. Paths another finished task already changed.
  std::vector<std::string> overlaps;
  for (const std::string& path : changed)
    for (const auto& [other, other_path] : in.other_task_paths)
      if (other_path == path) {
        overlaps.push_back(path + " (task " + other + ")");
        // One other task is enough to report a path, so it is listed once even when several tasks
        // changed it.
        break;
      }
  add("duplicate_systems", overlaps.empty(), false,
      overlaps.empty() ? "no overlapping paths" : "also changed by: " + joined(overlaps, ", "));

  // 5. The contract this task defines.
  if (task.defines_contract)
    if (const SystemContract* c = find_contract(in.contracts, *task.defines_contract)) {
      std::vector<std::string> missing;
      for (std::string& sym : contract_symbols(*c))
        if (implementation.find(sym) == std::string::npos) missing.push_back(std::move(sym));
      // With no written text, as in a proposal of deletions alone, there is nothing to search and
      // missing symbols do not fail the check.
      const bool ok = missing.empty() || pieces.empty();
      add("contract_provides:" + c->name, ok, false,
          ok ? "every contract symbol appears in the implementation" : "missing symbols: " + joined(missing, ", "));
      r.contracts_validated.push_back(c->name + " v" + std::to_string(c->version));
    }

  // 6. The contracts it uses.
  for (const std::string& used : task.uses_contracts) {
    const SystemContract* c = find_contract(in.contracts, used);
    // An unknown contract fails the gate; continuing here also keeps the null pointer from being
    // read below.
    if (!c) {
      add("contract_active:" + used, false, false, "unknown contract");
      continue;
    }
    const bool active = c->status == ContractStatus::Active;
    add("contract_active:" + c->name, active, false,
        active ? "v" + std::to_string(c->version) + " active" : "contract is " + std::string(status_word(c->status)));
    // The key uses the contract's own spelling, not the task's, which may differ in case. Having
    // seen version 2 while 3 is current adds a warning but does not fail the check.
    if (auto seen = task.seen_versions.find("contract:" + c->name);
        seen != task.seen_versions.end() && seen->second < c->version)
      r.warnings.push_back("task built against " + c->name + " v" + std::to_string(seen->second) + " but v" +
                           std::to_string(c->version) + " is current");
    r.contracts_validated.push_back(c->name + " v" + std::to_string(c->version));
  }

  // 7. The engine's own review of each file.
  if (in.engine) {
    std::size_t n_errors = 0, n_warnings = 0;
    for (const changeset::ChangeSet& cs : in.changesets)
      for (const auto& f : cs.changes) {
        const engine::ProposedFile proposed{f.path, f.kind == changeset::FileChangeKind::Delete,
                                            f.new_content ? std::optional<std::string_view>(*f.new_content)
                                                          : std::nullopt};
        for (const engine::PathProblem& p : in.engine->path_advice(proposed)) {
          // Advice of any severity goes into the report's warnings; the two counters then decide
          // the check, where an error fails it and a warning only marks it.
          r.warnings.push_back(f.path + ": " + p.message);
          n_errors += p.severity == engine::AdviceSeverity::Error;
          n_warnings += p.severity == engine::AdviceSeverity::Warning;
        }
      }
    add("engine_review", n_errors == 0, n_warnings > 0,
        std::to_string(n_errors) + " error(s), " + std::to_string(n_warnings) + " warning(s)");
  }

  // 8. Static references of the Studio scripts.
  if (in.graph) {
    std::size_t unresolved = 0;
    // Paths containing "/" are skipped as files on disk, leaving the dotted Studio paths. The
    // check cannot fail: a reference without a target only raises a warning.
    for (const auto& [path, content] : pieces)
      if (path.find('/') == std::string_view::npos)
        for (const bridge::Reference& ref : bridge::graph::scan_references(path, content)) unresolved += !ref.target;
    add("graph_consistency", true, unresolved > 0, std::to_string(unresolved) + " unresolved static reference(s)");
    if (unresolved > 0)
      r.warnings.push_back(std::to_string(unresolved) + " reference(s) could not be resolved statically");
  }

  // 9. Remote handlers.
  if (lower.find("onserverevent") != std::string::npos || lower.find("onserverinvoke") != std::string::npos) {
    constexpr std::string_view kValidation[] = {"typeof(", "type(", "assert(", "if not "};
    const bool validated = std::any_of(std::begin(kValidation), std::end(kValidation),
                                       [&](std::string_view m) { return lower.find(m) != std::string::npos; });
    // Passes either way, so a handler with none of the markers lowers the verdict to a warning at
    // most.
    add("security_remote_validation", true, !validated,
        validated ? "remote handlers validate arguments" : "remote handler without visible argument validation");
    if (!validated) r.warnings.push_back("a RemoteEvent/RemoteFunction handler shows no argument validation");
  }

  // 10. Project intent against per-frame loops.
  const bool per_frame_intent = std::any_of(in.intent_items.begin(), in.intent_items.end(), [](const std::string& i) {
    return to_lower(i).find("per-frame") != std::string::npos;
  });
  // Adds a check only when both the intent and a loop are found; otherwise the report does not
  // mention project intent.
  if (per_frame_intent &&
      (lower.find("renderstepped") != std::string::npos || lower.find("heartbeat:connect") != std::string::npos)) {
    add("project_intent", true, true, "per-frame loop found while Project Intent asks to avoid expensive per-frame logic");
    r.warnings.emplace_back("per-frame loop vs Project Intent");
  }

  // 11. Protected features.
  for (const memory::ProtectedFeature& f : in.protected_features) {
    const bool affected = std::any_of(f.scripts.begin(), f.scripts.end(), [&](const std::string& s) {
      return std::find(changed.begin(), changed.end(), s) != changed.end();
    });
    if (!affected) continue;
    // Nothing is executed here: the known tests are listed by feature, with a result that says so.
    for (const std::string& t : f.known_tests) {
      r.tests_run.push_back(f.name + ":" + t);
      r.test_results.push_back(t + ": not executed (no local test runner in this milestone)");
    }
    add("protected_feature:" + f.name, true, true,
        "touches protected feature " + f.name + "; contracts " + joined(f.contracts, ", ") + " re-checked");
    r.warnings.push_back("protected feature " + f.name + " is affected");
  }

  const bool failed = std::any_of(r.checks.begin(), r.checks.end(), [](const GateCheck& c) { return !c.passed; });
  const bool warned =
      !r.warnings.empty() || std::any_of(r.checks.begin(), r.checks.end(), [](const GateCheck& c) { return c.warning; });
  // A failed check outranks any warning. A single entry in r.warnings is enough for
  // PassWithWarnings, even when no check carries the warning flag.
  r.verdict = failed ? GateVerdict::Fail : warned ? GateVerdict::PassWithWarnings : GateVerdict::Pass;
  r.compile_status = "not_available (Luau compile not run inside Quorvane)";
  // Moves the list out, so this has to stay after the last check that reads `changed`.
  r.files_changed = std::move(changed);
  r.risk = task.estimated_complexity <= 1 ? "low" : task.estimated_complexity == 2 ? "medium" : "high";
  r.created_at = util::now_rfc3339();
  return r;
}

}  // namespace zelvador::team::quality
