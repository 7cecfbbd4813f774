// The 3D engine (Blender): its runtime record, the search for an
// executable and the managed runtime's places.
#pragma once

#include "blender/install.hpp"
#include "blender/runtime.hpp"
#include "blender/worker.hpp"
