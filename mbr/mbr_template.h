// The master boot record the repair writes: a boot loader of our own and
// one active FAT32 partition at sector 63, as 32 lines of 16 hex bytes.
#pragma once

constexpr int MbrTemplateLineCount = 32;
extern const char* const MbrTemplateLines[MbrTemplateLineCount];

// State.TransferBuffer := the template sector (sector count 0 in entry 1,
// disk signature 0: the repair fills both in).
void loadMbrTemplate();
