/*
 * Starts on the real clock, with virtual time at zero.
 */
#include "record/steady_clock.h"

bool SteadyClockVirtual = false;
int64_t SteadyClockVirtualNs = 0;
