// The asset bank: banked assets, their versions and attribution, and which
// projects use them, with their records, their table operations, search,
// the rules of new assets and variants, reuse advice, the import check, and
// the bank's operations (AssetBank).
#pragma once

#include "assetbank/advice.hpp"
#include "assetbank/bank.hpp"
#include "assetbank/create.hpp"
#include "assetbank/import_check.hpp"
#include "assetbank/query.hpp"
#include "assetbank/records.hpp"
#include "assetbank/rules.hpp"
#include "assetbank/store.hpp"
