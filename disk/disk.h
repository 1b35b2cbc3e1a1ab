// Sector access to whole drives by number (0..15). Every call opens the
// drive, moves its sectors and closes it again; no handle lives on. The
// status numbers (record/run_state.h) are the contract every caller
// relies on.
#pragma once

#include <cstdint>

#include "record/text_type.h"

// One 512-byte sector between State.TransferBuffer and the drive; the
// status is also left in State.LastStatus.
int readSector(int drive, uint64_t lba);
int writeSector(int drive, uint64_t lba);

// State.SectorCount := the drive's size in 512-byte sectors; left as it
// was when the drive cannot be queried. State.LastStatus is not touched.
void queryGeometry(int drive);

// Same as queryGeometry, but says whether the query succeeded.
bool queryGeometryChecked(int drive);

// Runs of sectors for the bulk checks; same status contract, and the
// status is left in State.LastStatus. data holds count * 512 bytes.
int readSectors(int drive, uint64_t lba, uint32_t count, uint8_t* data);
int writeSectors(int drive, uint64_t lba, uint32_t count, const uint8_t* data);

// "model" for the log and the title: vendor and model, "" when unknown.
Text driveModelText(int drive);

// A fingerprint of what a run never changes: the boot code of sector 0
// (the hiding changes only the table) and sector 1 (written back as read).
// Two sticks alike in name and size still differ in it. The device layer
// tells disks without a serial apart by it.
uint64_t contentFingerprintValue(const uint8_t* sector0, const uint8_t* sector1);
// The same as the text the journal's identity of a stick holds.
Text contentFingerprint(const uint8_t* sector0, const uint8_t* sector1);
