#include "service.hpp"
#include "store/store.hpp"

namespace zelvador {

// The default agent is stored under the same hold of the store's lock as the
// look-up, so two first uses racing end with one agent.
Result<agent::Agent> Service::get_agent(std::string_view project_id) {
  auto stored = store_->get_project_agent(project_id);
  if (!stored) return fail(stored.error());
  if (*stored) return std::move(**stored);
  auto s = settings_->read();
  if (!s) return fail(s.error());
  return store_->first_project_agent(
      agent::default_agent(std::string(project_id), s->default_provider_id, s->default_model));
}

Result<agent::Agent> Service::update_agent(std::string_view project_id, const agent::UpdateAgentInput& input) {
  auto stored = get_agent(project_id);
  if (!stored) return fail(stored.error());
  auto updated = agent::updated_agent(std::move(*stored), input, [this](std::string_view provider_id) -> Result<void> {
    if (auto known = providers_.get(provider_id); !known) return fail(known.error());
    return {};
  });
  if (!updated) return fail(updated.error());
  if (auto saved = store_->upsert_agent(*updated); !saved) return fail(saved.error());
  return updated;
}

}  // namespace zelvador
