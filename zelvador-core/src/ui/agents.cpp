/*
 * Turns what the UI agents answer into state on one shared UiDesignSession, and screenshots into
 * base64 attachments. A designer answer settles the spec first, because the recommendations,
 * preview and fixed critique are all derived from it. An implementer answer fills the change list
 * and its problems and then runs the gate. A critic answer is merged over the critique already
 * there, so it needs a critique or a spec in the session, and it runs the gate again when changes
 * exist.
 */
#include "ui/agents.hpp"

#include <fstream>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "ui/changes.hpp"
#include "ui/studio.hpp"
#include "ui/ui.hpp"
#include "util.hpp"

namespace zelvador::ui {

namespace {

std::string rating_word(CriticRating rating) {
  switch (rating) {
    case CriticRating::Good: return "Good";
    case CriticRating::Warning: return "Warning";
    case CriticRating::Poor: return "Poor";
  }
  // Reached only by a value outside the enumerators; it keeps a return on every path.
  return "Good";
}

// EVP_EncodeBlock also writes a closing NUL, which the extra byte holds, and returns the length
// without it. For 5 bytes the buffer is 4 * 2 + 1 = 9 and the result is cut to 8.
std::string standard_base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace

std::string_view role_display_name(UiRole role) {
  switch (role) {
    case UiRole::Designer: return "Designer";
    case UiRole::Implementer: return "Implementer";
    case UiRole::Critic: return "Critic";
  }
  return "Designer";
}

// The size is checked before reading, and no more than the limit and one
// byte is read, so a huge or growing file never fills memory.
std::optional<ImageAttachment> image_data_url(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec) || ec) return std::nullopt;
  const auto size = std::filesystem::file_size(path, ec);
  if (ec || size > kMaxImageBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  // The one byte over the limit shows a file that grew after file_size: reading it makes the size
  // check below fail, while a file of exactly the limit still passes.
  std::string bytes(kMaxImageBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A file shorter than the buffer ends the read with eof and fail set, which is normal here, so
  // bad() is tested and gcount() gives the real length.
  if (in.bad()) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (bytes.size() > kMaxImageBytes) return std::nullopt;
  // The name alone decides the type, in any ASCII case: "Shot.PNG" is sent as PNG, and every other
  // ending as JPEG.
  const bool png = util::ascii_lower(path.string()).ends_with(".png");
  return ImageAttachment{.media_type = png ? "image/png" : "image/jpeg", .data = standard_base64(bytes)};
}

void record_designer_answer(UiDesignSession& session, std::string_view answer, UISpec template_spec,
                            const std::vector<UIComponent>& components, const UiSettings& settings) {
  template_spec.from_template = true;
  UISpec spec;
  // The tag is searched without its ">" so that one with attributes is found too. Without a
  // closing tag the rest of the answer goes to the parser.
  if (const std::size_t open = answer.find("<ui_spec"); open == std::string_view::npos) {
    spec = std::move(template_spec);
  } else {
    std::string_view text = answer.substr(open);
    if (const std::size_t close = text.find("</ui_spec>"); close != std::string_view::npos) text = text.substr(0, close);
    UISpec parsed = spec::parse_ui_spec(text, template_spec);
    spec = parsed.sections.empty() ? std::move(template_spec) : std::move(parsed);
  }
  spec.task_id = session.task_id;
  // Recommendations and the from_template flag are taken here because the spec is moved into the
  // session just below.
  session.recommendations = component_recommendations(components, spec);
  const bool from_template = spec.from_template;
  set_session_spec(session, std::move(spec),
                   from_template ? "from the structural template (the designer answered without a valid <ui_spec>)"
                                 : "from the UI Designer");
  if (session.mode == UiGenerationMode::Quick || session.task_class < 2 || settings.skip_design_approval) {
    session.design_approved = true;
    session.stage = UiDesignStage::SpecApproved;
    log_event(session, "design_auto_approved", "Trivial or Quick mode: no design approval required");
  }
  // The preview comes before the critique, which is computed from it. That critique is the base a
  // later critic answer is merged over.
  session.preview = spec::layout_preview(*session.spec);
  session.critique =
      critic::deterministic_checks(*session.spec, *session.preview, settings.mobile_checks, settings.accessibility_checks);
}

void record_implementer_answer(UiDesignSession& session, std::string_view answer, const bridge::GuiSnapshot* snapshot,
                               const UiSettings& settings, const memory::VisualIdentity& identity) {
  auto parsed = changes::parse_ui_changes(answer);
  // The parser's warnings start the list and validation appends its own, so the session shows both
  // in that order.
  std::vector<std::string> problems = std::move(parsed.warnings);
  session.changes =
      changes::validate_ui_changes(std::move(parsed.changes), session.scope.allowed, snapshot, session.task_id, problems);
  session.change_problems = std::move(problems);
  session.stage = UiDesignStage::Implemented;
  log_event(session, "implemented",
            fmt::format("{} GUI change(s), {} problem(s)", session.changes.size(), session.change_problems.size()));
  // The gate runs last, once the new changes and problems are stored in the session.
  run_ui_gate(session, settings.mobile_checks, settings.accessibility_checks, identity);
}

// Either one is enough: a stored critique can be merged over directly, and a spec lets the fixed
// checks be computed.
Result<void> check_critique_possible(const UiDesignSession& session) {
  if (!session.critique && !session.spec)
    return fail(CoreError::conflict("no design to critique yet; run the UI Designer first"));
  return {};
}

Result<void> record_critic_answer(UiDesignSession& session, std::string_view answer,
                                  const UiSettings& settings, const memory::VisualIdentity& identity) {
  if (auto ok = check_critique_possible(session); !ok) return ok;
  VisualCriticResult base;
  if (session.critique) {
    base = *session.critique;
  } else {
    // With no critique, the check above guarantees a spec, so dereferencing it is valid. A preview
    // computed here serves this call and is not stored.
    const UIPreview preview = session.preview ? *session.preview : spec::layout_preview(*session.spec);
    base = critic::deterministic_checks(*session.spec, preview, settings.mobile_checks, settings.accessibility_checks);
  }
  // True only when the setting allows sending screenshots and the session holds at least one.
  const bool screenshot = settings.allow_screenshot_to_provider && !session.screenshots.empty();
  session.critique = critic::parse_visual_critique(std::move(base), answer, screenshot);
  session.stage = UiDesignStage::Critiqued;
  log_event(session, "critiqued",
            fmt::format("{} ({})", rating_word(session.critique->overall_status), session.critique->source));
  if (!session.changes.empty()) run_ui_gate(session, settings.mobile_checks, settings.accessibility_checks, identity);
  return {};
}

}  // namespace zelvador::ui
