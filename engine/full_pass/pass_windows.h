// The windows of the full pass: the whole area kept first, then window
// after window tagged, and read back once enough distinct other sectors
// were written after them that no write cache of the bound can still hold
// their tags; their blank chunks go back then.
#pragma once

#include "engine/full_pass/pass_chunks.h"

// Every chunk of the area read and kept in the journal, durable, before
// anything is written; RoomNeeded set (and nothing written) when the host
// cannot hold the data.
void keepArea(PassRun& p);
// The tags of the next window from PassRun::Next.
void tagWindow(PassRun& p);
// The oldest window in flight may be read back now.
bool windowCheckable(const PassRun& p, const PassWindow& w);
bool windowRipe(const PassRun& p, const PassWindow& w);
// Reads the oldest window back and settles it.
void checkOldestWindow(PassRun& p);
// At the end of the area the last windows still wait for their distinct
// other writes: settled chunks from the start of the area, last written
// before those windows were tagged, are written again with what they hold
// now. False when there is nothing left to write.
bool writeFiller(PassRun& p);
