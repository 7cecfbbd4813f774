// The system library: reusable gameplay systems, machine-wide, and which
// version of each a project has integrated, with their records, their
// table operations, the catalogue, versions, promotion, reuse advice,
// adaptation, integration, the project's profile and the bootstrap plan.
#pragma once

#include "library/adaptation.hpp"
#include "library/bootstrap.hpp"
#include "library/catalogue.hpp"
#include "library/contracts.hpp"
#include "library/integration.hpp"
#include "library/matching.hpp"
#include "library/profile.hpp"
#include "library/promotion.hpp"
#include "library/records.hpp"
#include "library/store.hpp"
#include "library/systems.hpp"
#include "library/versions.hpp"
