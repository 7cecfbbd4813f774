// The project's agent and its runs: the agent and task records with their
// JSON tables and tables in the store, a run's request, events and analysis,
// the provider router with its fallback, and agent::Runner that runs them.
#pragma once

#include "agent/conversation.hpp"
#include "agent/records.hpp"
#include "agent/records_codec.hpp"
#include "agent/request.hpp"
#include "agent/router.hpp"
#include "agent/run.hpp"
#include "agent/runner.hpp"
#include "agent/store.hpp"
#include "agent/task.hpp"
#include "agent/team_runs.hpp"
