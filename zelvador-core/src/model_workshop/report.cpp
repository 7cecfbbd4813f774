// The texts made from a model job: the build report for the agent, the
// tidy name, the maker's credit and the package the asset bank saves.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "model_workshop/model_workshop.hpp"
#include "process/process.hpp"
#include "text.hpp"

namespace zelvador::model_workshop {

using Json = nlohmann::json;

namespace {

constexpr std::size_t kNameChars = 40;

const Json* report_member(const Json& report, std::string_view key) {
  if (!report.is_object()) return nullptr;
  const auto it = report.find(key);
  return it == report.end() ? nullptr : &*it;
}

// A report value as compact JSON, null when absent.
std::string json_of(const Json* value) { return value ? codec::write_value(*value) : std::string("null"); }

std::string join_texts(const std::vector<std::string>& items, std::string_view sep) {
  return fmt::format("{}", fmt::join(items, sep));
}

std::string failed_report(const ModelJob& job) {
  std::string text = fmt::format("Build {} failed.", job.id);
  if (job.error) text += "\n" + *job.error;
  if (const Json* triangles = report_member(job.report, "triangles"))
    text += fmt::format("\nTriangles: {} (limit {}).", json_of(triangles), kMaxTriangles);
  text += "\nFix the script and call blender_build again.";
  return text;
}

std::optional<std::string> first_named(std::initializer_list<std::string_view> candidates) {
  for (auto c : candidates) {
    const std::string cut(first_chars(trim_white_space(c), kNameChars));
    if (!cut.empty()) return cut;
  }
  return std::nullopt;
}

}  // namespace

std::string size_text(const Json& report, std::string_view key) {
  const Json* sizes = report_member(report, key);
  if (!sizes || !sizes->is_array()) return {};
  std::vector<std::string> parts;
  for (const auto& v : *sizes) parts.push_back(fmt::format("{:.2f}", v.is_number() ? v.get<double>() : 0.0));
  return join_texts(parts, " \u00d7 ");
}

std::vector<std::string> variant_names(const Json& variants) {
  std::vector<std::string> names;
  if (!variants.is_array()) return names;
  for (const auto& v : variants)
    if (v.is_object())
      if (const auto it = v.find("name"); it != v.end() && it->is_string()) names.push_back(it->get<std::string>());
  return names;
}

std::string model_build_report(const ModelJob& job) {
  if (job.status == ModelJobStatus::failed) return failed_report(job);
  const Json& r = job.report;
  std::vector<std::string> lines;
  lines.push_back(fmt::format("Model {} \"{}\" ready.", job.id, job.name));
  lines.push_back(fmt::format("Triangles: {} / {}", json_of(report_member(r, "triangles")), kMaxTriangles));
  lines.push_back(fmt::format("Size: {} m ({} studs)", size_text(r, "sizeMetres"), size_text(r, "sizeStuds")));
  lines.push_back(fmt::format("Parts in Roblox: {}", json_of(report_member(r, "robloxParts"))));
  if (const Json* simplified = report_member(r, "simplified"); simplified && !simplified->is_null())
    lines.push_back(fmt::format("Simplified automatically from {} triangles to fit the limit.",
                                json_of(report_member(*simplified, "before"))));
  if (const Json* materials = report_member(r, "materials"); materials && materials->is_array() &&
                                                             !materials->empty()) {
    std::vector<std::string> names;
    for (const auto& m : *materials)
      if (m.is_string()) names.push_back(m.get<std::string>());
    lines.push_back("Materials: " + join_texts(names, ", "));
  }
  if (const Json* variants = report_member(r, "variants"); variants && variants->is_array() && !variants->empty())
    lines.push_back("Colour variants the user can pick: " + join_texts(variant_names(*variants), ", "));
  if (const Json* warnings = report_member(r, "warnings"); warnings && warnings->is_array())
    for (const auto& w : *warnings)
      if (w.is_string()) lines.push_back("Warning: " + w.get<std::string>());
  lines.push_back("Next: look at it with blender_preview; when it is right, show it to the user with blender_present.");
  return join_texts(lines, "\n");
}

std::string clean_model_name(std::string_view name) {
  std::string spaced;
  for (std::size_t i = 0; i < name.size();) {
    const char32_t c = next_char(name, i);
    if (is_alphanumeric(c) || c == U'-' || c == U'_' || is_white_space(c)) append_utf8(spaced, c);
    else spaced += ' ';
  }
  std::string joined;
  for (auto word : split_white_space(spaced)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  std::string cut(first_chars(joined, kNameChars));
  return cut.empty() ? std::string("Model") : cut;
}

ModelPackage model_summary(const ModelJob& job, std::optional<std::string> creator) {
  const Json& r = job.report;
  long long triangles = 0;
  if (const Json* t = report_member(r, "triangles")) {
    if (t->is_number_unsigned()) triangles = static_cast<long long>(t->get<std::uint64_t>());
    else if (t->is_number_integer() && t->get<long long>() >= 0) triangles = t->get<long long>();
  }
  std::vector<std::string> studs;
  if (const Json* sizes = report_member(r, "sizeStuds"); sizes && sizes->is_array())
    for (const auto& v : *sizes)
      if (v.is_number()) studs.push_back(fmt::format("{:.1f}", v.get<double>()));
  const std::string size = studs.empty() ? std::string() : ", " + join_texts(studs, " \u00d7 ") + " studs";

  ModelPackage p;
  p.project_id = job.project_id;
  p.name = job.name;
  p.description = fmt::format("Made by an AI with Blender: {} triangles{}.", triangles, size);
  p.glb_path = job.file("model.glb");
  if (process::has_left_file(job.folder, "roblox.json", output_cap("roblox.json")))
    p.roblox_json_path = job.file("roblox.json");
  if (process::has_left_file(job.folder, "preview.png", output_cap("preview.png")))
    p.preview_path = job.file("preview.png");
  p.job_id = job.id;
  p.creator = std::move(creator);
  p.report = r;
  return p;
}

std::optional<std::string> model_creator_name(const std::optional<AccountNames>& account) {
  if (!account) return std::nullopt;
  std::string discord;
  if (account->discord) discord = account->discord->global_name.value_or(account->discord->username);
  const std::string_view email = account->email;
  const std::string_view local = email.substr(0, email.find('@'));
  return first_named({account->display_name, discord, local});
}

}  // namespace zelvador::model_workshop
