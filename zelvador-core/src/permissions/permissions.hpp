// What an agent may read and propose to write: its mode and permissions
// (with their JSON tables), the scope globs that bound its paths, and the
// permission lines of a prompt.
#pragma once

#include "permissions/codec.hpp"
#include "permissions/records.hpp"
#include "permissions/scope.hpp"
