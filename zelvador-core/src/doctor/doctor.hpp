// The Doctor: checks a Roblox project's scripts, GUI, graph, assets and
// blueprint against a catalogue of rules, keeps the findings with their
// fingerprints and statuses, and summarises the project's health.
#pragma once

#include "doctor/brief.hpp"
#include "doctor/catalogue.hpp"
#include "doctor/findings.hpp"
#include "doctor/health.hpp"
#include "doctor/records.hpp"
#include "doctor/store.hpp"
#include "doctor/driver.hpp"
#include "doctor/luau.hpp"
#include "doctor/paths.hpp"
#include "doctor/remotes.hpp"
#include "doctor/scan.hpp"
