// Remote and security rules: handlers that trust client values or Instances,
// lack rate control or block their caller, remotes no handler connects to,
// and gameplay state a client script assigns.
#include <algorithm>
#include <array>
#include <unordered_map>

#include <fmt/format.h>

#include "doctor/rules.hpp"

namespace zelvador::doctor::scan {

namespace {

// The wordings differ in how many placeholders they hold: those with some go through `ctx.text`,
// those with none through `constant`. Adding a `{}` to a fixed wording means changing the call
// that uses it too.
struct Texts {
  std::string_view title, summary, action;
};

constexpr Texts kTrustValue{"Potential trust boundary issue in {}",
                            "`{}` arrives from the client through {} and is used without a visible check.",
                            "Validate `{}` on the server before using it: check its type and clamp it to a range the "
                            "server decides."};
// Must keep the same placeholders in the same order as kTrustValue, since trust_finding fills
// either one with the same arguments.
constexpr Texts kTrustInstance{"Client-supplied Instance used unchecked in {}",
                               "`{}` arrives from the client through {} and is used without a visible check.",
                               "Check what `{}` actually is before acting on it: confirm its class with `IsA`, and "
                               "that it is somewhere the server expects."};
constexpr std::string_view kHandlerDetail = "{} handler: {}";
constexpr std::string_view kUsedHereDetail = "`{}` used here: {}";

constexpr Texts kRate{"No visible rate control on {}", "The {} handler shows no cooldown, debounce or timestamp check.",
                      "Record the last accepted call per player and reject calls that arrive too close together."};
constexpr Texts kBlocking{"Blocking work in a RemoteFunction handler in {}",
                          "`{}` runs while the caller waits for the result.",
                          "Move the expensive work off the request path, or cache its result, so the caller is not "
                          "held up."};
constexpr std::string_view kCalledHereDetail = "`{}` called here";
constexpr Texts kUnhandled{"No handler found for {}",
                           "This remote is declared in the hierarchy, but none of the scripts Quorvane has read "
                           "connects to it.",
                           "Check whether the handler lives in a script Quorvane has not read, or whether this remote "
                           "is unused."};
constexpr std::string_view kUnhandledDetail =
    "Declared in the Studio hierarchy; no connection found in the {} script(s) read.";
constexpr Texts kClientState{"Gameplay state assigned on the client in {}",
                             "This assignment happens on the client, so its result is whatever the client decides.",
                             "Let the server own this value and replicate it; the client should display it, not set "
                             "it."};

constexpr luau::Needles kGameplayState = {"Currency", "Coins", "Cash", "Gold", "leaderstats",
                                                            "Inventory"};
constexpr luau::Needles kOperators = {"-", "+", "*", "="};


// Picks the rule to raise for a parameter: Instance leads to ROBLOX_REMOTE_002, Value to
// ROBLOX_REMOTE_001 and None to neither.
enum class Decided { None, Value, Instance };

// The first line after the handler's own that uses `p` as an owner (value
// "." or ":") or in arithmetic or an assignment.
std::pair<Decided, const luau::MaskedLine*> decide(const ScriptView& v, const luau::HotBlock& block,
                                                   std::string_view p) {
  // Without a known end, lines after the handler could be taken for its own, so an unclosed block
  // is not judged. The line is null only together with None.
  if (!block.closed) return {Decided::None, nullptr};
  const std::string dot = std::string(p) + ".";
  const std::string colon = std::string(p) + ":";
  // The handler's own line is skipped because it names `p` as a parameter, which is not a use.
  for (const auto& line : luau::block_range(v.lines, block).subspan(1)) {
    if (luau::count_word(line.code, p) < 1) continue;
    // Tested before the operators, so ownership wins on a line that shows both: with `target` as
    // `p`, `local hp = target.Health - 5` is an Instance use despite its `=` and `-`.
    if (contains(line.code, dot) || contains(line.code, colon)) return {Decided::Instance, &line};
    // A line that only passes the value on, such as `print(amount)`, decides nothing and the
    // search goes on; `local cost = amount * 2` ends it as a Value use.
    if (luau::contains_any(line.code, kOperators)) return {Decided::Value, &line};
  }
  return {Decided::None, nullptr};
}

void trust_finding(ScanContext& ctx, std::string_view rule_id, const Texts& t, const RemoteSite& site,
                   std::string_view p, const luau::MaskedLine& used) {
  FindingDraft d = ctx.draft(rule_id, 0.7f);
  // Of the two rules that share this function, only the value rule offers an automatic fix.
  d.auto_fix_available = rule_id == "ROBLOX_REMOTE_001";
  d.title = ctx.text(t.title, short_path(site.script));
  // Names the remote by its resolved path when there is one, else by the receiver as the script
  // wrote it.
  d.summary = ctx.text(t.summary, p, site.remote_path ? *site.remote_path : site.receiver);
  d.evidence = evidence_list(Evidence::make(site.script, ctx.text(kHandlerDetail, call_display_name(site.call), site.excerpt), site.line),
                Evidence::make(site.script, ctx.text(kUsedHereDetail, p, luau::excerpt_pieces(used)), used.number));
  d.affected_resources = one_resource(site.script);
  d.suggested_action = ctx.text(t.action, p);
  ctx.push(std::move(d));
}

// Trust is judged for each parameter, so one handler can give several such findings; rate control
// and blocking work are judged once for the whole handler.
void handler_site(ScanContext& ctx, const RemoteSite& site, const ScriptView& v, const luau::HotBlock& block) {
  // Roblox itself passes the calling player as the first argument, so only what follows comes from
  // the client: `(player, item, amount)` leaves `item` and `amount`. The empty case is split off
  // because `subspan(1)` of an empty span is undefined.
  const std::span<const std::string> client_values =
      site.parameters.empty() ? std::span<const std::string>{} : std::span(site.parameters).subspan(1);
  for (const auto& p : client_values) {
    if (luau::is_validated(v.lines, block, p)) continue;
    auto [decided, line] = decide(v, block, p);
    // A value that only picks an entry of a server table, the entry then
    // checked, is one of the server's own keys.
    if (decided == Decided::Value && luau::is_checked_lookup(v.lines, block, *line, p)) continue;
    // `line` may be read in both branches, since it is null only for None. When the matching rule
    // is inactive the parameter is dropped, not reported under the other rule.
    if (decided == Decided::Instance && ctx.active("ROBLOX_REMOTE_002"))
      trust_finding(ctx, "ROBLOX_REMOTE_002", kTrustInstance, site, p, *line);
    else if (decided == Decided::Value && ctx.active("ROBLOX_REMOTE_001"))
      trust_finding(ctx, "ROBLOX_REMOTE_001", kTrustValue, site, p, *line);
  }
  // A handler that takes nothing beyond the player is not reported, even when it shows no rate
  // control.
  if (ctx.active("ROBLOX_REMOTE_003") && !client_values.empty() && !luau::has_rate_control(v.lines, block)) {
    FindingDraft d = ctx.draft("ROBLOX_REMOTE_003", 0.6f);
    d.title = ctx.text(kRate.title, short_path(site.script));
    d.summary = ctx.text(kRate.summary, call_display_name(site.call));
    d.evidence = evidence_list(Evidence::make(site.script, site.excerpt, site.line));
    d.affected_resources = one_resource(site.script);
    d.suggested_action = constant(kRate.action);
    ctx.push(std::move(d));
  }
  // Limited to invokes because there the client waits for the return value; an event's sender does
  // not wait for its handler.
  if (ctx.active("ROBLOX_REMOTE_005") && site.call == RemoteCallKind::OnServerInvoke) {
    if (const auto match = luau::first_lookup(v.lines, block)) {
      FindingDraft d = ctx.draft("ROBLOX_REMOTE_005", 0.7f);
      d.title = ctx.text(kBlocking.title, short_path(site.script));
      d.summary = ctx.text(kBlocking.summary, match->pattern);
      d.evidence = evidence_list(Evidence::make(site.script, site.excerpt, site.line),
                    Evidence::make(site.script, ctx.text(kCalledHereDetail, match->pattern), match->line));
      d.affected_resources = one_resource(site.script);
      d.suggested_action = constant(kBlocking.action);
      ctx.push(std::move(d));
    }
  }
}

}  // namespace

// `view` must be the script in which the handler is to be found, since the block is matched by the
// site's line. A site with no handler block starting on that line gets no findings.
void remote_handler_rules(ScanContext& ctx, const RemoteSite& site, const ScriptView& view) {
  if (site.call != RemoteCallKind::OnServerEvent && site.call != RemoteCallKind::OnServerInvoke) return;
  const luau::HotBlock* block = handler_block(view.blocks, site);
  if (block == nullptr) return;
  handler_site(ctx, site, view, *block);
}

// Needs the joined sites of all scripts, since a remote may be declared in one place and connected
// in any script. With no site found at all it stays silent, rather than report every declared
// remote.
void unhandled_remote_rule(ScanContext& ctx, const RemoteAnalysis& analysis) {
  if (!ctx.active("ROBLOX_REMOTE_004") || analysis.sites.empty()) return;
  // Holds views into the analysis, which must outlive it. A connection whose remote could not be
  // resolved to a path is left out, so it marks no remote as handled.
  std::vector<std::string_view> connected;
  for (const auto& site : analysis.sites)
    if (is_handler_connection(site.call) && site.remote_path) connected.push_back(*site.remote_path);
  for (const auto& declared : analysis.declared) {
    // Whole paths are compared: with A and B declared and only A connected, B alone is reported.
    if (std::ranges::find(connected, declared) != connected.end()) continue;
    FindingDraft d = ctx.draft("ROBLOX_REMOTE_004", 0.5f);
    d.title = ctx.text(kUnhandled.title, short_path(declared));
    d.summary = constant(kUnhandled.summary);
    // No line number is given, because the resource is an object in the hierarchy and not a
    // script.
    d.evidence = evidence_list(Evidence::make(declared, ctx.text(kUnhandledDetail, ctx.input.scripts.size())));
    d.affected_resources = one_resource(declared);
    d.suggested_action = constant(kUnhandled.action);
    ctx.push(std::move(d));
  }
}

// Only scripts on the client side are judged; the same assignment in a server script is what the
// suggested action asks for.
void client_state_rule(ScanContext& ctx, const ScriptView& v) {
  if (!ctx.active("ROBLOX_SEC_001") || v.side != ScriptSide::Client) return;
  for (const auto& line : v.lines) {
    // All three signs have to stand on one line: `leaderstats.Coins.Value = 10` matches, while
    // `local coins = leaderstats.Coins` lacks `.Value` and does not.
    if (!luau::contains_any(line.code, kGameplayState) || !contains(line.code, ".Value") ||
        !contains(line.code, "="))
      continue;
    const SharedText& path = v.path;
    FindingDraft d = ctx.draft("ROBLOX_SEC_001", 0.6f);
    d.title = ctx.text(kClientState.title, short_path(path));
    d.summary = constant(kClientState.summary);
    d.evidence = evidence_list(Evidence::make(path, ctx.excerpt(line), line.number));
    d.affected_resources = one_resource(path);
    d.suggested_action = constant(kClientState.action);
    ctx.push(std::move(d));
    // One finding a script is enough, so the first matching line stands for the others.
    return;
  }
}

}  // namespace zelvador::doctor::scan
