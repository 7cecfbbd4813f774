// Commands served by the core service: the application settings and the
// projects with their files.
#include "codec/codec.hpp"
#include "command_body.hpp"
#include "commands/context.hpp"
#include "core_link.hpp"
#include "service.hpp"
#include "state.hpp"

namespace quorvane {

using zelvador::Service;
namespace codec = zelvador::codec;

namespace {

struct SettingsArgs {
  zelvador::AppSettings settings;
};
constexpr auto codec_record(codec::Of<SettingsArgs>) {
  using namespace codec;
  using R = SettingsArgs;
  return record<R>("SettingsArgs", required<&R::settings>("settings"));
}

struct CreateProjectArgs {
  zelvador::CreateProjectInput input;
};
constexpr auto codec_record(codec::Of<CreateProjectArgs>) {
  using namespace codec;
  using R = CreateProjectArgs;
  return record<R>("CreateProjectArgs", required<&R::input>("input"));
}

// `choice` answers a conflict an earlier call reported between the folder's
// manifest and the register, `expectedId` the project that conflict named
// and `answers` which conflict it was ("another_project" unless said);
// absent, such a conflict is reported again.
using Reason = zelvador::OpenFolderOutcome::Reason;
std::optional<zelvador::FolderAnswer> answer_of(const std::optional<zelvador::FolderChoice>& choice,
                                                const std::optional<std::string>& expected_id,
                                                const std::optional<Reason>& answers) {
  if (!choice) return std::nullopt;
  // Without the project it was made on, a choice matches no manifest: it is asked again.
  return zelvador::FolderAnswer{*choice, expected_id.value_or(""), answers.value_or(Reason::AnotherProject)};
}

struct ProjectFolderArgs {
  std::string root_path;
  std::optional<zelvador::FolderChoice> choice;
  std::optional<std::string> expected_id;
  std::optional<Reason> answers;
};
constexpr auto codec_record(codec::Of<ProjectFolderArgs>) {
  using namespace codec;
  using R = ProjectFolderArgs;
  return record<R>("ProjectFolderArgs", required<&R::root_path>("rootPath"), optional<&R::choice>("choice"),
                   optional<&R::expected_id>("expectedId"), optional<&R::answers>("answers"));
}

struct OpenRegisteredArgs {
  std::string project_id;
  std::optional<zelvador::FolderChoice> choice;
  std::optional<std::string> expected_id;
  std::optional<Reason> answers;
};
constexpr auto codec_record(codec::Of<OpenRegisteredArgs>) {
  using namespace codec;
  using R = OpenRegisteredArgs;
  return record<R>("OpenRegisteredArgs", required<&R::project_id>("projectId"), optional<&R::choice>("choice"),
                   optional<&R::expected_id>("expectedId"), optional<&R::answers>("answers"));
}

struct OpenProjectArgs {
  std::optional<std::string> project_id;
};
constexpr auto codec_record(codec::Of<OpenProjectArgs>) {
  using namespace codec;
  using R = OpenProjectArgs;
  return record<R>("OpenProjectArgs", optional<&R::project_id>("projectId"));
}

struct SearchFilesArgs {
  std::string project_id;
  std::string query;
};
constexpr auto codec_record(codec::Of<SearchFilesArgs>) {
  using namespace codec;
  using R = SearchFilesArgs;
  return record<R>("SearchFilesArgs", required<&R::project_id>("projectId"), required<&R::query>("query"));
}

struct ProjectFileArgs {
  std::string project_id;
  std::string path;
};
constexpr auto codec_record(codec::Of<ProjectFileArgs>) {
  using namespace codec;
  using R = ProjectFileArgs;
  return record<R>("ProjectFileArgs", required<&R::project_id>("projectId"), required<&R::path>("path"));
}

}  // namespace

void register_core_commands(Registry& registry) {
  // Answered as the record itself, which the page's transport takes as text.
  add_command(registry, "get_settings", [](CommandContext& c) { return core(c).settings().read(); });
  // The page asks often; answered where the call arrives while the record read last is still the stored one.
  // Written once per stored text when the page takes its answer as text.
  add_quick_command(registry, "get_settings", [](CommandContext& c) -> std::optional<Answer> {
    if (c.call.text_answer) {
      auto text = core(c).settings().read_now_text();
      if (!text) return std::nullopt;
      return Answer::written(std::move(*text));
    }
    auto now = core(c).settings().read_now();
    if (!now) return std::nullopt;
    return Answer::of(zelvador::codec::to_value(*now));
  });
  add_command(registry, "update_settings", [](CommandContext& c, SettingsArgs a) {
    return reply(core(c).settings().update(a.settings));
  });
  add_command(registry, "create_project", [](CommandContext& c, CreateProjectArgs a) -> zelvador::Result<OJson> {
    std::string warning;
    auto made = core(c).projects().create(a.input, &warning);
    if (!made || warning.empty()) return reply(std::move(made));
    // Made, with what could not be saved said beside the project.
    OJson value = codec::to_value(*made);
    value["warning"] = std::move(warning);
    return value;
  });
  // A folder's conflict is refused with its sentence and, beside it, the
  // conflict itself, which the page asks the user about.
  add_command(registry, "open_project", [](CommandContext& c, OpenRegisteredArgs a) -> Answer {
    auto outcome = core(c).projects().open_registered(a.project_id, answer_of(a.choice, a.expected_id, a.answers));
    if (!outcome) return Answer::rejected(into_command_error(std::move(outcome).error()));
    if (outcome->status != zelvador::OpenFolderOutcome::Status::Conflict)
      return Answer::of(codec::to_value(outcome->project));
    OJson refused = into_command_error(zelvador::CoreError::conflict(outcome->message));
    refused["conflict"] = codec::to_value(*outcome);
    return Answer::rejected(std::move(refused));
  });
  add_command(registry, "open_project_folder", [](CommandContext& c, ProjectFolderArgs a) {
    return reply(core(c).projects().open_folder(a.root_path, answer_of(a.choice, a.expected_id, a.answers)));
  });
  add_command(registry, "list_recent_projects",
              [](CommandContext& c) { return reply(core(c).projects().list_recent()); });
  add_command(registry, "forget_project",
              [](CommandContext& c, ProjectArgs a) { return reply(core(c).projects().forget(a.project_id)); });
  add_command(registry, "set_open_project", [](CommandContext& c, OpenProjectArgs a) {
    return reply(core(c).session().set_open_project(std::move(a.project_id)));
  });
  // The listing is the longest answer the page asks for: written straight to text.
  add_command(registry, "list_project_files", [](CommandContext& c, ProjectArgs a) -> Answer {
    if (!c.call.text_answer) return detail::to_answer(core(c).projects().list_files(a.project_id));
    auto text = core(c).projects().list_files_text(a.project_id);
    if (!text) return Answer::rejected(into_command_error(std::move(text).error()));
    return Answer::written(std::move(*text));
  });
  add_command(registry, "search_project_files", [](CommandContext& c, SearchFilesArgs a) {
    return reply(core(c).projects().search_files(a.project_id, a.query));
  });
  add_command(registry, "read_project_file", [](CommandContext& c, ProjectFileArgs a) {
    return reply(core(c).projects().read_file(a.project_id, a.path));
  });
}

}  // namespace quorvane
