// The runtime every long job shares: one cancellation token that HTTP
// streams, child processes and waits all watch, and the threads that wait
// for work split over several.
#pragma once

#include "runtime/cancellation.hpp"
#include "runtime/workers.hpp"
