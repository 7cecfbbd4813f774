// AI providers: one interface for the HTTP APIs reached with the user's key,
// the coding tools signed in on this computer and the offline demo; their
// registry, the connection commands, the two sign-in flows, transcription,
// and the codec tables of the records that cross the command layer.
#pragma once

#include "provider/demo.hpp"
#include "provider/interface.hpp"
#include "provider/records.hpp"
