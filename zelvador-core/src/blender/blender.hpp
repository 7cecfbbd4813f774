// The 3D engine (Blender): where its files live and the settings it runs
// with, kept under its own lock.
#pragma once

#include "blender/engine_state.hpp"
