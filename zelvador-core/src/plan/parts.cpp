// The arrow-joined summaries of a loop and of a system plan.
#include "plan/parts.hpp"

namespace zelvador::gameplan {

std::string summary(const CoreLoop& loop) {
  std::vector<std::string> labels;
  labels.reserve(loop.steps.size());
  for (const auto& s : loop.steps) labels.push_back(s.label);
  return join_arrow(labels);
}

std::string labels(const GameSystemPlan& plan) {
  std::vector<std::string> out;
  out.reserve(plan.systems.size());
  for (const auto& s : plan.systems) out.push_back(s.label);
  return join_arrow(out);
}

}  // namespace zelvador::gameplan
