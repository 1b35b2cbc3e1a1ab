// The search for where a repetition starts: below it the stick holds
// distinct sectors, from it on each sector shows up a period higher.
#pragma once

#include <cstdint>

#include "engine/verify_area.h"

// The lowest sector whose tag shows up period sectors higher, at or
// below lowestCopy.
uint64_t findRepeatStart(uint64_t lowestCopy, uint64_t period);

// The area that holds distinct sectors on a stick that repeats: the start
// of the repetition plus its period.
uint64_t distinctArea(const AreaCheck& check);
