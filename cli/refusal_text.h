// The English words for a drive that cannot be tested, shared by --check
// and --list, so that both give one reason the same way.
#pragma once

#include <string>

#include "disk/disk_backend.h"
#include "record/text_type.h"

// The reason a drive that a claim could not take cannot be tested, with
// what holds it (a mount, a holder).
std::string driveUseText(const DriveInUse& inUse);
// The reason a drive is refused, for a DriveRefusalReason.
const char* refusalText(int refusal);
// Why sectors of the drive still in a journal keep it from a test, for
// what leftForDrive found there, with the journal's path; "" for
// NothingLeft.
std::string leftJournalText(int left, const Text& path);
