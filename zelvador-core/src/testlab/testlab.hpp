// The test lab: features, the test scenarios generated for them, test runs
// in Studio, manual playtests and bugs, with their records and their table
// operations.
#pragma once

#include "testlab/bugs.hpp"
#include "testlab/features.hpp"
#include "testlab/lab.hpp"
#include "testlab/observe.hpp"
#include "testlab/planner.hpp"
#include "testlab/playtest.hpp"
#include "testlab/records.hpp"
#include "testlab/regression.hpp"
#include "testlab/release.hpp"
#include "testlab/session.hpp"
#include "testlab/store.hpp"
