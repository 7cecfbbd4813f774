// The animation workshop: R15 clips of key poses read strictly and checked,
// baked into frames on the R15 rig, body-checked into a report, previewed by
// a headless Blender as a picture sheet, and kept as jobs until the user
// answers. Everything an agent or the user can reach goes through here.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "animation_workshop/clip.hpp"
#include "animation_workshop/rig.hpp"
#include "animation_workshop/body.hpp"
#include "animation_workshop/files.hpp"
#include "animation_workshop/render.hpp"
#include "animation_workshop/store.hpp"
#include "animation_workshop/tools.hpp"
