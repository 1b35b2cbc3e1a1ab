// What the full pass keeps before it writes. It keeps far more than a
// step does, in the journal alone and a window at a time, blank ranges by
// their fill byte, so it keeps them here rather than through the
// restorer's list; and it writes only where it has kept and made durable:
// its area from the start up to where it has saved.
#pragma once

#include <cstdint>

// The pass keeps from first up; nothing of its area is kept yet.
void startPassKeeping(uint64_t first);
// Content just read from [first, first + count), the next sectors after
// what is kept: its offset in the journal, or -1.
int64_t passKeepContent(uint64_t first, uint32_t count, const uint8_t* data);
// The same for a range whose every byte is fill.
bool passKeepFill(uint64_t first, uint64_t count, uint8_t fill);
// Everything kept is durable now, and may be written over.
bool passKeepDurable();
// The one write of the pass's tags (and of what it writes again): only
// into what is kept and durable, StatusNotKept elsewhere.
int passWrite(uint64_t first, uint32_t count, const uint8_t* data);
