// The 3D engine (Blender): its runtime record, the search for an
// executable, the managed runtime's places, one Blender run, and the jobs
// that build a 3D session's versions.
#pragma once

#include "blender/install.hpp"
#include "blender/jobs.hpp"
#include "blender/runtime.hpp"
#include "blender/worker.hpp"
