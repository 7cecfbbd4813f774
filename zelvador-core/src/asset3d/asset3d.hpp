// The 3D asset records, read and written exactly, the project's 3D session
// and catalogue files, and the build planner.
#pragma once

#include "asset3d/animation.hpp"
#include "asset3d/critique.hpp"
#include "asset3d/diff.hpp"
#include "asset3d/edit.hpp"
#include "asset3d/files.hpp"
#include "asset3d/intake.hpp"
#include "asset3d/planner.hpp"
#include "asset3d/ready.hpp"
#include "asset3d/records.hpp"
#include "asset3d/versions.hpp"
