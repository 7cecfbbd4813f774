// The asset bank: banked assets, their versions and attribution, and which
// projects use them, with their records, their table operations, search,
// the rules of new assets, and the bank's operations (AssetBank).
#pragma once

#include "assetbank/bank.hpp"
#include "assetbank/query.hpp"
#include "assetbank/records.hpp"
#include "assetbank/rules.hpp"
#include "assetbank/store.hpp"
