// Whether a stick may be tested and, if not, why: one check, in one
// order, for the interactive run, --check (and so the station's children)
// and --list. The reason is a code; each surface words it in its own
// language (cli/refusal_text.h, run/refusal_screen.h).
#pragma once

#include <cstdint>
#include <vector>

#include "disk/disk_backend.h"
#include "record/run_state.h"
#include "record/text_type.h"
#include "undo/journal.h"
#include "undo/journal_format.h"

// A stick is larger than this, whatever the bound.
constexpr uint64_t MinStickSectors = 240000;

enum AdmissionReason {
  Admitted = 0,
  // Not offered: told without taking the drive.
  RefusedNoDrive = 1,
  RefusedDriveZero = 2,   // drive 0, the system disk
  RefusedByFacts = 3,     // Refusal: system disk, not removable, partition, ...
  RefusedUnreadable = 4,  // sector 0; Status, OpenError when it cannot be opened
  RefusedSizeUnknown = 5,
  RefusedTooSmall = 6,   // Sectors
  RefusedOverBound = 7,  // Sectors, not below the bound
  // Offered, but not to be tested now.
  RefusedInUse = 8,               // InUse: what the claim found (mount, holder, look-alike, ...)
  RefusedOtherRun = 9,            // the stick's lock is another meetvlag's; InUse names it
  RefusedJournalLeft = 10,        // Left: a LeftForDrive; Path the journal
  RefusedSector1Unreadable = 11,  // Status
  RefusedWriteProtected = 12,
  // The write-back of sector 1 failed otherwise; Status. The stick stays
  // held: a failing stick is a finding, which the interactive run tests
  // and --check ends with as a failed transfer.
  RefusedSector1Unwritable = 13,
  RefusedNoJournal = 14,  // Journal: why none can be kept
};

struct Admission {
  int Reason = Admitted;      // an AdmissionReason
  int Refusal = RefusalNone;  // RefusedByFacts: a DriveRefusalReason
  DriveInUse InUse;           // RefusedInUse, RefusedOtherRun
  int Left = 0;               // RefusedJournalLeft: a LeftForDrive
  Text Path;                  // RefusedJournalLeft: the journal
  int Status = 0;             // a failed transfer's status
  int OpenError = 0;          // RefusedUnreadable: the errno when it cannot be opened
  uint64_t Sectors = 0;       // the size, once read
  JournalProblem Journal{};   // RefusedNoJournal, or why the run goes on without
  bool Held = false;          // the stick is claimed and locked for the run
};

// The part that takes nothing, and reads nothing either: whether there
// is such a drive and whether it is ever offered.
Admission driveOffered(int drive);
// The part that takes nothing but reads: sector 0 and the size against
// the bound (limitSectors 0: none). Never claims or writes. Sector 0 is
// left in State.TransferBuffer, the size in State.SectorCount (0 when it
// could not be read).
Admission stickSized(int drive, uint64_t limitSectors);
// Both, in that order.
Admission offeredDrive(int drive, uint64_t limitSectors);
// What uses the stick as far as can be seen without taking it (a mount,
// swap, a holder, a loop device, another writer; another run by the
// stick's lock): RefusedInUse, RefusedOtherRun or Admitted. A claim would
// also find another exclusive holder; --list, which never claims (a claim
// of its own could stand in the way of a run taking its stick back after
// the re-plug), asks this.
Admission stickInUse(int drive);

// The rest, for a drive offeredDrive admitted, with sector0 as it read
// it, in this order: the stick is claimed and locked for the run, checked
// against the journals left (so never tested over sectors still out), its
// sector 1 read and its fingerprint kept (State.StickFingerprint), the
// run's journal started, and only then sector 1 written back as read.
// Without a journal the stick is refused when journalRequired, else it
// goes on without (Journal says why; the interactive run asks). Admitted
// with the stick held; any refusal but RefusedSector1Unwritable with it
// let go, its journal closed and nothing changed on it.
Admission takeStick(int drive, const SectorBuffer& sector0,
                    const std::vector<LeftJournal>& journals, bool journalRequired);
// A stick takeStick held, let go before anything of the test was written
// (the user chose another): no journal of it, no claim, no lock.
void letGoOfStick(int drive);
