// The system library: reusable gameplay systems, machine-wide, and which
// version of each a project has integrated, with their records, their
// table operations, the catalogue, versions and promotion.
#pragma once

#include "library/catalogue.hpp"
#include "library/contracts.hpp"
#include "library/integration.hpp"
#include "library/matching.hpp"
#include "library/promotion.hpp"
#include "library/records.hpp"
#include "library/store.hpp"
#include "library/systems.hpp"
#include "library/versions.hpp"
