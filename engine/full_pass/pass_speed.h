// What the full pass measures of the stick's speed: the writes of its
// tags and the reads of their read-back, timed on the steady clock and
// added up stretch by stretch in State.Speeds. The pre-read, the journal,
// the put-backs, the re-reads of held sectors and the waits between are
// not timed.
#pragma once

#include <cstdint>

// A fresh table over the area [first, end).
void startSpeeds(uint64_t first, uint64_t end);
// passWrite and passRead, timed into their stretches when they went through.
int timedPassWrite(uint64_t first, uint32_t count, const uint8_t* data);
int timedPassRead(uint64_t first, uint32_t count, uint8_t* data);
