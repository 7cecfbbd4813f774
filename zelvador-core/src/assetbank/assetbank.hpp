// The asset bank: banked assets, their versions and attribution, and which
// projects use them, with their records and their table operations.
#pragma once

#include "assetbank/records.hpp"
#include "assetbank/store.hpp"
