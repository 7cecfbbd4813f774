// Team runs on the agent runner: the request a prepared team run becomes,
// what its end changes in the team, and the integration's task record.
// Included through agent.hpp.
#pragma once

#include <optional>
#include <string_view>

#include "agent/records.hpp"
#include "agent/request.hpp"
#include "team/team.hpp"

namespace zelvador::agent {

class Runner;

// A prepared team run (Teams::prepare_team_run) as the agent runner takes it:
// the team agent, the team's texts and scope, and the Studio selection kept
// for the run. Fails as the preparation does.
Result<AgentTaskRequest> prepare_team_agent_run(team::Teams& teams, std::string_view project_id,
                                                const team::TeamRunSpec& spec);
// The end of a team agent run, after its task was stored; nothing for a run
// that is not a team's.
void record_team_agent_run(team::Teams& teams, const AgentTaskRequest& request, const AgentTask& task,
                           const std::optional<changeset::ChangeSet>& changeset);
// A team run that failed before its task was stored, recorded as a stored
// failed run is: a task fails with the error's text, a plan gives the team
// back to setup with it, and the agent is free again. Nothing for a run that
// is not a team's.
void record_refused_team_run(team::Teams& teams, const AgentTaskRequest& request, const CoreError& error);
// For a start, before any run: the stored runs and the teams' runs that a
// killed run left going are ended (Runner::end_interrupted_tasks,
// Teams::end_interrupted_runs), so that the user can plan or run again.
void end_interrupted_runs(Runner& runner, team::Teams& teams);
// The integration's agent task, awaiting approval, made now.
AgentTask integration_task(const team::IntegrationTask& integration);

}  // namespace zelvador::agent
