// The runtime every long job shares: one cancellation token that HTTP
// streams, child processes and waits all watch.
#pragma once

#include "runtime/cancellation.hpp"
