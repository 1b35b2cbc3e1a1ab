// The English words for a drive that cannot be tested, shared by --check
// and --list, so that both give one reason the same way.
#pragma once

#include <string>

#include "admission/admission.h"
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
// Why a drive cannot be opened, in the system's words (error: its errno,
// 0 when not known), with what to do when it is a matter of rights.
std::string openFailureText(bool write, int error);
// Why --check does not test the drive, for a refusal (exit 3); maxGb the
// bound it was given. A failed transfer is no refusal: checkRefuses says
// which are.
std::string checkRefusalText(const Admission& admission, int maxGb);
bool checkRefuses(const Admission& admission);
// The same reason in --list's column, shorter; maxGb the bound listed.
std::string listRefusalText(const Admission& admission, int maxGb);
