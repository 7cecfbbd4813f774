// The asset bank: banked assets, their versions and attribution, and which
// projects use them, with their records, their table operations and search.
#pragma once

#include "assetbank/query.hpp"
#include "assetbank/records.hpp"
#include "assetbank/store.hpp"
