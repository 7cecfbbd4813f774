// The 3D asset records, read and written exactly, and the project's 3D
// session and catalogue files.
#pragma once

#include "asset3d/files.hpp"
#include "asset3d/records.hpp"
